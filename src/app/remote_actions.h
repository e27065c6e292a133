#pragma once

#include "control/remote_control.h"

class TranslationDisplay;

// The remote's commands carried out the way the operator's hands do it: the window's buttons
// pressed (so a disabled button does nothing, as with its key), the quick switches chosen;
// and the state object read from what the window shows.
class WindowRemoteActions : public RemoteActions {
  public:
    explicit WindowRemoteActions(TranslationDisplay& app) : app_(app) {}
    ControlReply carry_out(const ControlCommand& command) override;
    Json state() const override;

  private:
    ControlReply choose_language(const std::string& name);
    ControlReply choose_extra_languages(const std::vector<std::string>& names);
    TranslationDisplay& app_;
};

// A catalogue language by its name or its code, caseless ("german", "de"); empty when none.
QString catalogue_language_named(const QString& name);

// The dot's colour by its name in the state object: "green", "amber", "red" or "grey".
QString colour_name(const QColor& colour);
