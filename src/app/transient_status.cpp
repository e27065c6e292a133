/*
 * Keeps two layers of status: a lasting one, and a passing note held for a limited time. set sorts
 * each incoming text into one of them, and expire ends the note; no timer runs here, so the caller
 * passes the time in and has to ask. status_shown separately works out the text and colours for
 * display.
 */
#include "app/transient_status.h"

#include "app/status_line.h"
#include "common/look.h"
#include "control/remote_control.h"
#include "outputs/transcript_writer.h"
#include "ui/caption_screen.h"
#include "ui/operator_controls.h"
#include "ui/window_modes.h"

// Notes are known by exact text, beginning or ending; one not listed here would be taken as
// lasting and overwrite the lasting status.
bool is_transient_status(const QString& status_text) {
    return status_text == CAPTION_WINDOW_OPENED_STATUS ||
           status_text == CAPTION_WINDOW_OPENED_STATUS_BESIDE ||
           status_text.startsWith(CAPTIONS_ON_DISPLAY_PREFIX) || status_text == CAPTIONS_HIDDEN_STATUS ||
           status_text == OVERLAY_UNAVAILABLE_STATUS || status_text.startsWith(QUEUE_DROPPED_PREFIX) ||
           status_text.startsWith(TRANSCRIPT_NOTE_PREFIX) || status_text.endsWith(REMOTE_NOTE_ENDING) ||
           status_text == SAVED_STATUS || status_text == SAVED_EXTRAS_LATER_STATUS ||
           status_text == QR_ON_SCREEN_STATUS || status_text == QR_NO_SERVER_STATUS;
}

QString queue_dropped_status(qint64 fragments, qint64 status_lines) {
    // Starts with the prefix is_transient_status looks for, so the result counts as a note.
    QString text =
        QUEUE_DROPPED_PREFIX +
        QStringLiteral(": %1 caption fragment%2 left out").arg(fragments).arg(fragments == 1 ? "" : "s");
    if (status_lines > 0) {
        text += QStringLiteral(", %1 status line%2").arg(status_lines).arg(status_lines == 1 ? "" : "s");
    }
    return text;
}

StatusShown status_shown(const QString& status_text, bool transient, bool run_ready) {
    const StatusAppearance look = status_appearance(status_text);
    // A lasting status reads in its dot's colour: trouble is seen in the words as well.
    StatusShown shown{look.visible_text, look.dot_colour,
                      transient ? QString::fromLatin1(GREY_DIM) : look.dot_colour};
    if (transient) {
        // An amber note reads amber itself: with the dot kept green it would pass unseen.
        if (look.dot_colour == QLatin1String(STATE_AMBER)) {
            shown.text_colour = QString::fromLatin1(STATE_AMBER);
        }
        // Without a ready run the dot keeps the note's own colour.
        if (run_ready) {
            shown.dot_colour = QString::fromLatin1(STATE_GREEN);
        }
    }
    return shown;
}

void TransientStatus::set(const QString& status_text, Clock::time_point now) {
    if (is_transient_status(status_text)) {
        // lasting_ is left alone, so it is still there when the note ends; a second note replaces
        // the first and restarts the hold.
        transient_ = status_text;
        expires_at_ = now + TRANSIENT_HOLD;
        return;
    }
    // A lasting status replaces a note still showing: news of the run comes first.
    lasting_ = status_text;
    transient_.clear();
    expires_at_.reset();
}

bool TransientStatus::expire(Clock::time_point now) {
    // The note ends at the exact expiry time too; true comes once per expired note, as the reset
    // below makes later calls return false.
    if (!expires_at_ || now < *expires_at_) {
        return false;
    }
    transient_.clear();
    expires_at_.reset();
    return true;
}
