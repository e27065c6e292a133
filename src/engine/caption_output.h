#pragma once

#include "settings/settings_keys.h"
#include "settings/settings_record.h"

#include <QString>

// The presenter side of a run's captions (ProPresenter): set up at Start, asked whether it takes
// captions and how long a page may be, and handed each changed caption by the caption pump.
// Implemented by the ProPresenter client; NoCaptionOutput where a run has none.
class CaptionOutput {
  public:
    virtual ~CaptionOutput() = default;
    // UI thread, at the Start button: takes the settings in `config`. Returns at once.
    virtual void setup(const SettingsRecord& config) = 0;
    // Any thread: whether captions are sent (the run's status line says so).
    virtual bool enabled() const = 0;
    // Any thread: the paging limit in characters.
    virtual int max_chars() const = 0;
    // Any thread (the caption pump): queues one non-empty caption. Returns at once.
    virtual void send(const QString& caption) = 0;
};

// No presenter output: an extra language's run, whose captions go to the caption server only.
// Off, with the default paging limit.
class NoCaptionOutput final : public CaptionOutput {
  public:
    void setup(const SettingsRecord&) override {}
    bool enabled() const override { return false; }
    int max_chars() const override { return settings_keys::PP_MAX_CHARS.fallback; }
    void send(const QString&) override {}
};
