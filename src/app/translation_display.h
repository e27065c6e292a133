#pragma once

#include <QObject>
#include <QWidget>

#include <memory>

// The application object: owns the operator window, the run state and every output.
class TranslationDisplay : public QObject {
    Q_OBJECT
  public:
    TranslationDisplay();
    ~TranslationDisplay() override;
    void run();
    void quit();

  private:
    std::unique_ptr<QWidget> root;
};
