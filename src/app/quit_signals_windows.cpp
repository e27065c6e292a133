// QuitSignals on Windows: a windowed program is ended with a close message, which the operator
// window already turns into its quit, so there is nothing to listen for.
#include "app/quit_signals.h"

QuitSignals::QuitSignals(QObject* parent) : QObject(parent) {}

QuitSignals::~QuitSignals() = default;

void QuitSignals::take_signal() {}
