/*
 * Builds the built-in manual as one string during static initialisation and keeps beside it the
 * lists of its headings. The raw UTF-16 literal holds the prose with two placeholders, which
 * fill_in swaps for the vendor's host names before the result becomes the constant that HelpWindow
 * puts into its text area. Nothing ties the heading lists to the prose, so an edit to a heading
 * has to be made in both places. The header has to come before the definitions: its extern
 * declarations give these namespace-scope constants external linkage, which const would otherwise
 * deny them, and other files could not link to them.
 */
#include "ui/help_text.h"

#include "common/vendor_urls.h"

namespace {

// Laid out for a monospaced face: lines of at most 70 characters once {site} and {service}
// hold the vendor's host names.
const char16_t* const MANUAL = uR"MANUAL(VANNOR LIVE — REAL-TIME SPEECH TRANSLATION
==========================================

Vannor Live listens to one microphone or mixer feed, translates the
speech live with AI and shows the translation as captions: in this
window, on a caption screen, in OBS and ProPresenter, and on a web
page that works from anywhere.

QUICK START
-----------
  1. Press ▶ Start. The status dot is yellow while Vannor connects
     and turns green when the whole pipeline is live. Wait for green
     before the speaker begins.

  2. Speak. The translation shows in this window and, if enabled, in
     ProPresenter. The 🎙 bar shows the incoming audio level; it
     moves even before Start, so you can test the microphone during
     set-up.

  3. ✕ Clear hides the captions everywhere and keeps them hidden
     until you press ▷ Show, for pausing captions during songs.
     🔇 Mute pauses translation without stopping it (songs, music,
     parts that should not be translated); resuming is instant, with
     no reconnect wait as after ⏹ Stop.

  4. ⏹ Stop ends translation. ✕ Clear instantly blanks the caption
     everywhere (window, stage, audience).

MAIN BAR: ▶ Start · ⏹ Stop · ✕ Clear · 🔇 Mute · 🖥 Screen ·
📱 Audience (the phones' page: its address and QR code) ·
📄 Transcripts (the folder of every run's subtitle files and
transcripts) · ⚙ Settings · ? Help · 📖 Guide (opens
{site}/tutorial). The →
language menu and 🔊 Speak switch the target language and the spoken
voice on the fly; the 🎙 bar shows the microphone level.

KEYS: F1 settings · F2 transparent overlay (macOS, Windows) ·
F5 ✕ Clear / ▷ Show · F6 🔇 Mute / Unmute · F9 ▶ Start / ⏹ Stop ·
F11 fullscreen · ESC leaves fullscreen, else quits (during a run it
asks first: "Stop translating and quit Vannor Live?", No is the
default)

Note: the translation service ends each session about every 10
minutes. Vannor then reconnects by itself; a short yellow status
message shows while it does.

CAPTION SCREEN (fullscreen output — no ProPresenter needed)
-----------------------------------------------------------
The quickest way to put captions on a projector or TV:

  • 🖥 Screen opens the captions fullscreen on the display the
    control window is NOT on.
  • 🖥 again moves them to the next display; after the last display
    it closes them. Escape in the caption window also closes it.
  • With a single display a small caption window opens instead,
    beside or below the control window (never over its buttons):
    drag it by its title bar where you want it and double-click it
    to toggle fullscreen.
  • The text size adapts to the screen, and ✕ Clear blanks it
    instantly.
  • Q in the caption window (or "Show the QR code on the caption
    screen" in 📱 Audience) shows the audience page's QR code and
    address there instead, large enough to scan across the room;
    Q or Escape bring the captions back.

ProPresenter (next section) is for styled captions inside an
existing presentation system.

PROPRESENTER SETUP (captions on projector & stage screen)
---------------------------------------------------------
There are two ways to show captions on the audience screen:

  • Method 1, a web overlay in a Prop, is recommended: a Prop that
    the operator clears STAYS cleared, and captions persist across
    slide changes.
  • Method 2, Messages, suits those who style captions with
    ProPresenter's Message themes.

The stage screen works the same with both methods.

METHOD 1 — Prop with web overlay (recommended)

  • In Vannor's ⚙ Settings tick "Caption web overlay" (port 8899 is
    fine) and start translation.
  • In ProPresenter create a Prop (Props panel, +) and name it, for
    instance, "Translation".
  • Edit the Prop and insert a Web object (the globe icon) with the
    address http://localhost:8899/ — or this computer's IP address
    with port 8899 when ProPresenter runs on another computer on the
    same network, for example http://192.168.1.50:8899/
  • Stretch the web object over the FULL slide. The caption places
    itself bottom-centre; a smaller box shows only the empty top of
    the page.
  • Adding ?text=Hello to the address shows sample text. Remove it
    before going live.
  • Showing the Prop shows the captions; clearing Props (or
    Clear All) hides them until the Prop is shown again.
  • On different networks, tick "Publish captions online" and use
    the personal overlay link from the portal of {service} instead
    (the hosted caption relay); it works anywhere.

Styling parameters added to the address:

  • ?size=5: text size in vh
  • ?color=ffffff: text colour
  • ?bg=000000 or ?bg=none: backdrop colour, or no backdrop
  • ?bgopacity=0.45: backdrop opacity
  • ?bottom=6: distance from the bottom in vh

Example: http://localhost:8899/?size=4&bg=none

METHOD 2 — audience Message (alternative)

Step 1 — Enable the network API

  • In ProPresenter open Preferences, Network, tick "Enable Network"
    and note the port.

Step 2 — Create the audience Message (projector captions)

  • In the 💬 Messages panel add a message named exactly Translation.
  • Give it one custom text token (for instance "text") placed in
    the body. The body holds ONLY the token.
  • The Message's theme controls how the captions look.

Step 3 — Connect Vannor

  • In Vannor's ⚙ Settings tick "Send captions to ProPresenter".
  • Host: "localhost" when ProPresenter runs on this computer, else
    the other computer's IP address as shown in its network
    preferences.
  • Port: the port from Step 1.
  • "Send to:" Audience + Stage, Stage only or Audience only.
  • "Max chars:" the maximum characters per caption. Lower it when
    text overflows the rows on the projector; raise it when there is
    space to spare.

Note: each new caption shows the Message again, so clearing it in
ProPresenter lasts only until the next caption. Pause with ✕ Clear
in Vannor instead — which is why Method 1 is recommended.

STAGE SCREEN (speaker captions — works with both methods)

This uses the network API (Step 1 of Method 2).

  • In ProPresenter open Screens, Edit Stage Layouts…, add the
    "Message" element to the layout the stage screen uses and
    position it. Without it nothing shows there.
  • In Vannor tick "Send captions to ProPresenter" with host and
    port as in Method 2.
  • When the audience uses the web overlay (Method 1), set "Send
    to:" to Stage only.

Troubleshooting

  • Web overlay shows nothing: is "Caption web overlay" enabled? Is
    the web object stretched over the full slide? Test the address
    in a normal browser with ?text=Hello.
  • Web overlay frozen while Vannor still translates: hide and show
    the Prop again; that reloads the page.
  • 🔔 notice "could not list messages" beside the status: wrong host
    or port, or Network is not enabled in ProPresenter.
  • Shows on stage but not on the audience screen: the Message is
    not named exactly "Translation", or has no token in its body.
  • Shows on the audience screen but not on stage: the Message
    element is missing from the stage layout.
  • Nothing anywhere: is translation running (green status)? Is the
    check box in ⚙ Settings ticked?

OBS / LIVESTREAM CAPTIONS
-------------------------
The same caption web overlay works as an OBS Browser Source:
transparent background, styled, real time.

Step 1 — Enable in Vannor

  • Tick "Caption web overlay", port 8899 (the default is fine), and
    start translation.

Step 2 — Add to OBS

  • Sources, +, Browser.
  • Address: http://localhost:8899/ (or this computer's IP address
    when OBS runs on another computer on the same network).
  • Width and height matching your canvas, for instance 1920 x 1080.
  • The caption shows bottom-centre on a translucent backdrop. It
    fades in while someone speaks and fades out after about 2.5 s of
    silence.

Tip: preview and style-check in any browser at the same address,
with the same ?text= and styling parameters. For an OBS that runs
somewhere else entirely (a remote stream team), enable "Publish
captions online" and use your personal overlay link.

Alternative without set-up: an OBS that already captures
ProPresenter's output (NDI, Syphon, capture card) already carries
the ProPresenter captions.

TRANSLATED AUDIO OUTPUT
-----------------------
In the Audio tab of ⚙ Settings tick "Speak the translation with an
AI voice" and choose the "Voice output:" device. Vannor then plays
the translated speech (the model's own voice) on that device.

Uses:

  • headphones or a separate PA zone for an interpreted feed;
  • a virtual audio device (BlackHole, Loopback) to feed the voice
    into OBS, a phone line or a hearing-assist system.

Note: it is the AI's synthesized voice, not the speaker's. Caption
text and audio can be used together or apart.

PROFANITY FILTER
----------------
The filter is on by default (a check box in ⚙ Settings). Filtered
words appear as ✱ characters.

The lists are per caption language, so words such as Swedish
"slutet" or religious terms (hell, Satan) are NOT censored.

Your own blocked words go into the "Language & AI" tab, field "Your
own blocked words", one per line. They apply to all languages and
take effect at the next Start.

ABOUT AI TRANSLATION
--------------------
The translation is generated by AI. It is very good but NOT perfect:
single words, names or numbers can come out wrong. Treat the
captions as a support for the audience, not certified
interpretation, and do not rely on them alone for legally or
medically critical content.

AI INSTRUCTIONS
---------------
The ⚙ Settings field "Instructions to the AI" holds context rules
that are sent to the translator: register, tone, topic. The default
suits any live event; tailor it freely, for instance "church
service, use biblical terminology" or "medical conference, keep drug
names in English".

FILES
-----
  • Settings: ~/.live-translator-config.json
  • Extra blocked words: ~/.live-translator-blocklist.txt
  • Keys (⚙ Settings → Account):
    ~/.live-translator-credentials.json, readable by you only
)MANUAL";

// Takes its argument by value, so the replacements work on its own string, which is then moved out
// to the caller. Each call replaces every occurrence, with case respected, and leaves the text
// alone when the placeholder is absent; a placeholder misspelled in the manual would therefore
// reach the reader as typed, braces included. A new placeholder needs its own replace line here.
// Lines are not wrapped again afterwards, so the length of a host name decides whether its line
// keeps to the 70 characters.
QString fill_in(QString text) {
    // Stands once in the manual, at the start of the line "{site}/tutorial). The →". That line is
    // 23 characters with the 6-character placeholder and 17 without it, so a host name of up to 53
    // characters keeps it within 70. The path follows the placeholder directly, so the host must
    // come without a trailing slash, or the address would show two.
    text.replace(QStringLiteral("{site}"), vendor_site_host());
    // This is the tighter of the two. Its line, "the personal overlay link from the portal of
    // {service} instead" behind four spaces, is 66 characters with the 9-character placeholder and
    // 57 without it, which leaves 13 for the host name before the line passes 70. With a longer
    // name, break the line elsewhere in the manual. This pass also scans the site host just
    // inserted, so the order of the two calls matters only if a host name itself held a
    // placeholder.
    text.replace(QStringLiteral("{service}"), vendor_service_host());
    return text;
}

} // namespace

// Computed once, normally before main and so before any QApplication exists; both host functions
// must be able to answer that early, and a later change of host would not show. The literal
// pointer is constant-initialised and thus ready by then, but the order across source files is not
// fixed, so static initialisers elsewhere must not read this string. fromUtf16 gets no length and
// stops at the first null, so the manual must not contain one. Most of the emoji take two UTF-16
// units: "🖥 Screen" is 8 characters but has a size() of 9, which matters to code that measures
// lines.
const QString HELP_TEXT = fill_in(QString::fromUtf16(MANUAL));

// Each entry copies a whole heading line of the manual, including the part in parentheses and the
// long dash, which is not a hyphen; an entry that differs in one character no longer matches its
// line. Only headings underlined with "-" belong here. The title, underlined with "=", is left
// out, and so are run-in labels such as "MAIN BAR:" and "KEYS:", which are part of QUICK START. A
// new section goes in at the position it has in the manual.
const QStringList HELP_SECTIONS = {
    QStringLiteral("QUICK START"),
    QStringLiteral("CAPTION SCREEN (fullscreen output — no ProPresenter needed)"),
    QStringLiteral("PROPRESENTER SETUP (captions on projector & stage screen)"),
    QStringLiteral("OBS / LIVESTREAM CAPTIONS"),
    QStringLiteral("TRANSLATED AUDIO OUTPUT"),
    QStringLiteral("PROFANITY FILTER"),
    QStringLiteral("ABOUT AI TRANSLATION"),
    QStringLiteral("AI INSTRUCTIONS"),
    QStringLiteral("FILES"),
};

// These lines carry no underline in the manual, so this list is what tells them from ordinary
// text. The capitals count: the prose also says "Method 1" and "Method 2", and only a
// case-sensitive comparison with the full line keeps those mentions apart from the headings.
// "Troubleshooting" is the one entry in mixed case. The "Step 1 — …" lines are left out; the OBS
// section numbers its steps from 1 as well, so "Step 1" alone would not identify a place in the
// text.
const QStringList HELP_PROPRESENTER_SUBHEADINGS = {
    QStringLiteral("METHOD 1 — Prop with web overlay (recommended)"),
    QStringLiteral("METHOD 2 — audience Message (alternative)"),
    QStringLiteral("STAGE SCREEN (speaker captions — works with both methods)"),
    QStringLiteral("Troubleshooting"),
};
