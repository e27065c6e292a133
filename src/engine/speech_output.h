#pragma once

// Where a run's spoken translation is played. The run puts the speech on its SpeechQueue; this
// starts the player of a run that speaks and ends it at every stop. Implemented by the speech
// player; NoSpeechOutput for a run that never speaks.
class SpeechOutput {
  public:
    virtual ~SpeechOutput() = default;
    // UI thread, at the start of a run with speaking on. Returns at once.
    virtual void start() = 0;
    // UI thread, at every stop (also with speaking off or no run on). Returns at once.
    virtual void end() = 0;
};

// The output of an extra language's run: it never speaks, so there is nothing to start or end
// (and nothing would ever take an end-of-stream marker off its queue).
class NoSpeechOutput final : public SpeechOutput {
  public:
    void start() override {}
    void end() override {}
};
