// The floor for the start-up bench: the plainest Qt Widgets window, built with the same Qt and
// flags as the application and sized like the operator window, with one label in it.
//   plain_window [TITLE]
#include <QApplication>
#include <QLabel>
#include <QVBoxLayout>
#include <QWidget>

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    QWidget window;
    window.setWindowTitle(argc > 1 ? QString::fromLocal8Bit(argv[1]) : QStringLiteral("Plain Qt window"));
    auto* layout = new QVBoxLayout(&window);
    layout->addWidget(new QLabel(QStringLiteral("Ready")));
    window.resize(1200, 400);
    window.show();
    return QApplication::exec();
}
