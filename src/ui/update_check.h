#pragma once

#include "settings/settings_record.h"

#include <QByteArray>
#include <QMetaType>
#include <QObject>
#include <QString>
#include <QUrl>

#include <chrono>
#include <optional>

class QProcess;
class QTimer;

// --- the decisions, as plain functions ---

// Version order: the "."-separated parts made of decimal digits only, each a whole number
// (other parts dropped), compared from the left; a list that runs out first is older.
// Parts are compared as digit strings, so a version part of any length never overflows.
bool version_older(const QString& a, const QString& b);

// The base of the vendor web service for the update check: the `server_url` setting when it
// is a non-empty string, else `fallback`; every "/" at the end removed.
QString update_base_url(const Json& server_url_setting, const QString& fallback);
// "{base}/version.json"
QUrl manifest_url(const QString& base);

struct UpdateOffer {
    QString latest; // the manifest's version, trimmed
    QString url;    // the page Yes opens
    QString notes;  // the prompt's middle paragraph
};
Q_DECLARE_METATYPE(UpdateOffer)

// Reads a manifest body against the running version: nothing unless the body is a JSON object
// whose `version` (a string, or a number taken as its text) is newer. A missing or unusable
// `url` gives the download page; only http and https addresses are followed, so a manifest
// cannot make the browser hand a local file or another scheme to the desktop.
std::optional<UpdateOffer> read_update_manifest(const QByteArray& body, const QString& running_version,
                                                const QString& default_url);

inline const QString UPDATE_PROMPT_TITLE = QStringLiteral("Update available");
QString update_prompt_body(const UpdateOffer& offer);
// "🔔 Update {latest} available — 📖 Guide bar → {site}/download"
QString update_status_text(const QString& latest, const QString& site);

// Delay between reading the manifest and showing the prompt.
inline constexpr std::chrono::milliseconds UPDATE_PROMPT_DELAY{1500};
inline constexpr std::chrono::milliseconds UPDATE_CHECK_TIMEOUT{8000};
// A manifest is a few hundred bytes; anything far bigger is not one.
inline constexpr qint64 MANIFEST_MAX_BYTES = 1 << 20;

// --- the request ---

// The argument that makes the binary the update check's helper: `vannor-live --fetch-manifest
// URL` makes one GET of URL, writes the body to its standard output and ends, exit code 0 when
// a body came (any status: any body that parses is taken). The GET runs in a process of its own
// so that the TLS backend it loads (its crypto library alone is some 4 MB) goes with it instead
// of staying resident in the application for the whole evening.
inline constexpr char FETCH_MANIFEST_ARG[] = "--fetch-manifest";
// The helper's work; the caller has made the process's application object.
int fetch_manifest_to_stdout(const QUrl& url);
// The program to run as the helper: the running binary when it is the application; in a test
// or a bench that makes the application object, the application built beside it.
QString update_helper_program();

// One GET of the manifest, asynchronous: the caller never waits. Emits `offer` when a newer
// version is available and `finished` in every case (after `offer`). Failures of any kind
// (no network, the 8 s time-out, not JSON, no version, no helper) end silently. `helper` is the
// program that answers FETCH_MANIFEST_ARG: the application's own binary.
class UpdateCheck : public QObject {
    Q_OBJECT
  public:
    explicit UpdateCheck(QString helper, QObject* parent = nullptr);
    ~UpdateCheck() override;
    void start(const QUrl& url, const QString& running_version, const QString& default_url);

  Q_SIGNALS:
    void offer(const UpdateOffer& offer);
    void finished();

  private:
    void done(bool fetched);

    const QString helper_;
    QProcess* process_ = nullptr;
    QTimer* deadline_ = nullptr;
    QByteArray body_;
    QString running_version_;
    QString default_url_;
    bool over_size_ = false;
    bool done_ = false;
};
