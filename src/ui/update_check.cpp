/*
 * Finds out whether a newer version exists by fetching a small JSON manifest in a helper process
 * and judging it in the application. UpdateCheck::start launches the helper, whose work is
 * fetch_manifest_to_stdout; the bytes it prints gather in body_, and done hands them to
 * read_update_manifest, which makes an offer only if version_older agrees. The size limit and a
 * deadline are applied in both processes, so a stuck or talkative helper is stopped as well. An
 * UpdateCheck serves one start: body_, over_size_ and done_ are not reset.
 */
#include "ui/update_check.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QProcess>
#include <QStringList>
#include <QTimer>

#include <cstdio>
#include <utility>
#include <vector>

namespace {

// A part with its leading zeros gone, so "016" and "16" compare equal.
QString significant_digits(const QString& part) {
    qsizetype i = 0;
    // Stops before the last character, so "000" becomes "0" and not an empty string.
    while (i + 1 < part.size() && part.at(i) == QLatin1Char('0')) {
        ++i;
    }
    return part.mid(i);
}

bool all_ascii_digits(const QString& part) {
    if (part.isEmpty()) {
        return false;
    }
    for (const QChar c : part) {
        // Compared with the ASCII range because QChar::isDigit would also accept the digits of
        // other scripts, which compare_numbers could not order.
        if (c < QLatin1Char('0') || c > QLatin1Char('9')) {
            return false;
        }
    }
    return true;
}

// A part with any other character is dropped whole: "1.2-rc.3" gives "1" and "3", and "v1.2" gives
// only "2".
std::vector<QString> version_parts(const QString& version) {
    std::vector<QString> parts;
    for (const QString& part : version.split(QLatin1Char('.'))) {
        if (all_ascii_digits(part)) {
            parts.push_back(significant_digits(part));
        }
    }
    return parts;
}

// -1, 0, 1 for whole numbers written as digit strings without leading zeros.
int compare_numbers(const QString& a, const QString& b) {
    // Without leading zeros the longer string is the larger number, so "10" beats "9"; at equal
    // length, character order is number order.
    if (a.size() != b.size()) {
        return a.size() < b.size() ? -1 : 1;
    }
    const int c = a.compare(b);
    return c < 0 ? -1 : (c > 0 ? 1 : 0);
}

bool is_web_address(const QString& text) {
    const QUrl url(text, QUrl::StrictMode);
    const QString scheme = url.scheme().toLower();
    return url.isValid() && (scheme == QLatin1String("http") || scheme == QLatin1String("https")) &&
           !url.host().isEmpty();
}

} // namespace

bool version_older(const QString& a, const QString& b) {
    const std::vector<QString> left = version_parts(a);
    const std::vector<QString> right = version_parts(b);
    const size_t n = std::min(left.size(), right.size());
    for (size_t i = 0; i < n; ++i) {
        const int c = compare_numbers(left[i], right[i]);
        if (c != 0) {
            return c < 0;
        }
    }
    // All shared parts are equal here, so "1.2" is older than "1.2.0". Two equal versions give
    // false both ways.
    return left.size() < right.size();
}

QString update_base_url(const Json& server_url_setting, const QString& fallback) {
    QString base = fallback;
    if (server_url_setting.is_string() && !server_url_setting.get_ref<const std::string&>().empty()) {
        base = QString::fromStdString(server_url_setting.get<std::string>());
    }
    // manifest_url adds its own slash, so one left here would be doubled.
    while (base.endsWith(QLatin1Char('/'))) {
        base.chop(1);
    }
    return base;
}

QUrl manifest_url(const QString& base) {
    return QUrl(base + QStringLiteral("/version.json"));
}

std::optional<UpdateOffer> read_update_manifest(const QByteArray& body, const QString& running_version,
                                                const QString& default_url) {
    // The last argument turns exceptions off: a body that is not JSON comes back as a discarded
    // value, tested next.
    const Json manifest = Json::parse(body.constData(), body.constData() + body.size(), nullptr, false);
    if (manifest.is_discarded() || !manifest.is_object()) {
        return std::nullopt;
    }
    QString latest;
    const auto version = manifest.find("version");
    if (version == manifest.end()) {
        return std::nullopt;
    }
    if (version->is_string()) {
        latest = QString::fromStdString(version->get<std::string>());
    } else if (version->is_number()) {
        latest = QString::fromStdString(version->dump());
    }
    latest = latest.trimmed();
    // A version of any other JSON type has left latest empty and ends here. So does a text such as
    // "beta", which has no numeric parts and therefore is never newer.
    if (latest.isEmpty() || !version_older(running_version, latest)) {
        return std::nullopt;
    }
    UpdateOffer offer;
    offer.latest = latest;
    offer.url = default_url;
    const auto url = manifest.find("url");
    if (url != manifest.end() && url->is_string()) {
        const QString text = QString::fromStdString(url->get<std::string>()).trimmed();
        // An address that fails the test is ignored without losing the offer; default_url stays in
        // place.
        if (is_web_address(text)) {
            offer.url = text;
        }
    }
    const auto notes = manifest.find("notes");
    if (notes != manifest.end() && notes->is_string()) {
        offer.notes = QString::fromStdString(notes->get<std::string>());
    }
    return offer;
}

QString update_helper_program() {
    const QString self = QCoreApplication::applicationFilePath();
#ifdef VANNOR_BUILT_APP
    const QFileInfo built(QStringLiteral(VANNOR_BUILT_APP));
    // Only the file names are compared, so the application counts as itself wherever it is
    // installed. If the built one is not executable, the running binary is used.
    if (QFileInfo(self).fileName() != built.fileName() && built.isExecutable()) {
        return built.absoluteFilePath();
    }
#endif
    return self;
}

QString update_prompt_body(const UpdateOffer& offer) {
    return QStringLiteral("A new version of Vannor Live (%1) is available.").arg(offer.latest) +
           QStringLiteral("\n\n") + offer.notes + QStringLiteral("\n\n") +
           QStringLiteral("Open the download page now?");
}

QString update_status_text(const QString& latest, const QString& site) {
    return QStringLiteral("🔔 Update %1 available — 📖 Guide bar → %2/download").arg(latest, site);
}

int fetch_manifest_to_stdout(const QUrl& url) {
    QNetworkAccessManager network;
    QNetworkRequest request(url);
    request.setTransferTimeout(static_cast<int>(UPDATE_CHECK_TIMEOUT.count()));
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::NoLessSafeRedirectPolicy);
    QNetworkReply* reply = network.get(request);
    QByteArray body;
    bool over_size = false;
    // The transfer time-out only counts silence; the deadline bounds the whole exchange.
    QTimer::singleShot(UPDATE_CHECK_TIMEOUT, reply, &QNetworkReply::abort);
    QObject::connect(reply, &QNetworkReply::readyRead, reply, [&] {
        body += reply->readAll();
        if (body.size() > MANIFEST_MAX_BYTES) {
            // Set before abort, because abort can emit finished at once; the flag then marks the
            // body as unusable whatever error the reply reports.
            over_size = true;
            reply->abort();
        }
    });
    // Queued so that a reply finishing before exec() starts still ends the loop: a direct quit at
    // that point would have no effect.
    QObject::connect(reply, &QNetworkReply::finished, QCoreApplication::instance(), &QCoreApplication::quit,
                     Qt::QueuedConnection);
    QCoreApplication::exec();
    // The status code is not looked at: any body that parses is taken.
    const bool failed =
        over_size || reply->error() == QNetworkReply::OperationCanceledError ||
        (reply->error() != QNetworkReply::NoError && reply->error() < QNetworkReply::ContentAccessDenied);
    // Codes below ContentAccessDenied are connection and proxy errors, where no answer came from
    // the server. A 404 lies above it and passes, and its body is left to the parser.
    if (failed) {
        return 1;
    }
    body += reply->readAll();
    const auto size = static_cast<std::size_t>(body.size());
    // Output is buffered, so a closed pipe may show only at the flush; both results count.
    const bool written = std::fwrite(body.constData(), 1, size, stdout) == size && std::fflush(stdout) == 0;
    return written ? 0 : 1;
}

UpdateCheck::UpdateCheck(QString helper, QObject* parent)
    : QObject(parent), helper_(std::move(helper)), deadline_(new QTimer(this)) {
    deadline_->setSingleShot(true);
    connect(deadline_, &QTimer::timeout, this, [this] {
        if (process_) {
            // The kill is reported through finished as a crash exit, so the time-out also ends in
            // done(false).
            process_->kill();
        }
    });
}

UpdateCheck::~UpdateCheck() {
    if (process_ && process_->state() != QProcess::NotRunning) {
        // Cut off before the kill, so that the handlers do not run on an object that is being
        // destroyed. The wait is limited to one second to keep closing the application short.
        process_->disconnect(this);
        process_->kill();
        process_->waitForFinished(1000);
    }
}

void UpdateCheck::start(const QUrl& url, const QString& running_version, const QString& default_url) {
    running_version_ = running_version;
    default_url_ = default_url;
    process_ = new QProcess(this);
    // The helper's own complaints go where the application's go; its output is the body.
    process_->setProcessChannelMode(QProcess::ForwardedErrorChannel);
    process_->setStandardInputFile(QProcess::nullDevice());
    connect(process_, &QProcess::readyReadStandardOutput, this, [this] {
        body_ += process_->readAllStandardOutput();
        if (body_.size() > MANIFEST_MAX_BYTES) {
            over_size_ = true;
            process_->kill();
        }
    });
    // Connected before the process starts, so an early end or failure is not missed.
    connect(process_, &QProcess::finished, this, [this](int code, QProcess::ExitStatus status) {
        done(status == QProcess::NormalExit && code == 0);
    });
    connect(process_, &QProcess::errorOccurred, this, [this](QProcess::ProcessError error) {
        // A process that failed to start never emits finished, so the check has to end here. Other
        // errors, such as a crash, are followed by finished and are left to it.
        if (error == QProcess::FailedToStart) {
            done(false);
        }
    });
    // The helper keeps its own deadline; this one is for a helper that does not end.
    deadline_->start(UPDATE_CHECK_TIMEOUT + std::chrono::seconds(2));
    // The address is one argument of the program's own, never a shell's.
    process_->start(helper_, {QString::fromLatin1(FETCH_MANIFEST_ARG), url.toString(QUrl::FullyEncoded)});
}

void UpdateCheck::done(bool fetched) {
    // The first ending counts; a later one must not emit the signals again.
    if (done_) {
        return;
    }
    done_ = true;
    deadline_->stop();
    if (fetched && !over_size_) {
        // Takes what was still in the pipe when the process ended, which is why the size is
        // checked once more before parsing.
        body_ += process_->readAllStandardOutput();
        if (body_.size() <= MANIFEST_MAX_BYTES) {
            if (auto found = read_update_manifest(body_, running_version_, default_url_)) {
                Q_EMIT offer(*found);
            }
        }
    }
    Q_EMIT finished();
}
