/*
 * Sends captions and clears to ProPresenter over HTTP, and lists its messages to learn which
 * Message to trigger. A call that queues work raises pending_ and posts a closure to the network
 * thread, where offer_caption and offer_work feed a single lane. run_next hands that lane to one
 * discovery, send or clear, which must end in exactly one lane_done: that lowers pending_ and
 * starts the next, and without it nothing more would leave. The address and the found Message sit
 * in a constant PpTarget that setup and discovery replace atomically, while a send or clear works
 * from the one it read at its start.
 */
#include "outputs/propresenter_client.h"

#include "common/json_form.h"

#include <QMetaObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QTimer>

#include <string>

namespace {

const QString SEND_FAILED = QStringLiteral("ProPresenter send failed: ");
const QString CLEAR_FAILED = QStringLiteral("ProPresenter clear failed: ");
const QString ANSWERS_AGAIN = QStringLiteral("ProPresenter answers again");

QString invalid_address(const QString& base) {
    return QStringLiteral("%1 is not a valid address").arg(base);
}

Json json_text(const QString& text) {
    return Json(text.toStdString());
}

} // namespace

// The two tests are independent: a text naming neither word turns both off, and run_send then ends
// without a request. "stage" in lower case does not match.
PpTargets pp_targets_for(const QString& pp_target) {
    return {pp_target.contains(QStringLiteral("Stage"), Qt::CaseSensitive),
            pp_target.contains(QStringLiteral("Audience"), Qt::CaseSensitive)};
}

QByteArray pp_json(const Json& value) {
    return QByteArray::fromStdString(json_form(value));
}

QByteArray pp_stage_body(const QString& caption) {
    return pp_json(json_text(caption));
}

QByteArray pp_trigger_body(const QString& token_name, const QString& caption) {
    Json token = Json::object();
    token["name"] = json_text(token_name);
    token["text"] = Json::object({{"text", json_text(caption)}});
    // array() is spelled out so that a single token still makes a list of one.
    return pp_json(Json::array({token}));
}

// Of each Message only "id" (with "name" and "uuid") and "tokens" are read. A null member counts as
// missing; a member of another kind than described makes the whole answer unusable.
PpDiscovery pp_find_translation_message(const QByteArray& body) {
    // Three outcomes: message set, error set, or both empty when the answer was usable but offers
    // nothing to trigger. A malformed entry before the match ends the walk with an error; entries
    // after the match are not looked at.
    PpDiscovery result;
    // The last argument turns exceptions off, so broken input comes back as a discarded value
    // instead of a throw.
    Json list = Json::parse(body.constData(), body.constData() + body.size(), nullptr, false);
    if (list.is_discarded()) {
        result.error = QStringLiteral("the answer is not JSON");
        return result;
    }
    if (!list.is_array()) {
        result.error = QStringLiteral("the answer is not a list of messages");
        return result;
    }
    for (const auto& message : list) {
        if (!message.is_object()) {
            result.error = QStringLiteral("a message is not an object");
            return result;
        }
        // contains() comes first because [] on a constant object may not be used with an absent
        // key. A missing or null id becomes an empty object, so the name stays empty and the
        // message is skipped, not refused.
        Json id = message.contains("id") ? message["id"] : Json::object();
        if (id.is_null()) {
            id = Json::object();
        }
        if (!id.is_object()) {
            result.error = QStringLiteral("a message id is not an object");
            return result;
        }
        QString name;
        if (id.contains("name") && !id["name"].is_null()) {
            if (!id["name"].is_string()) {
                result.error = QStringLiteral("a message name is not text");
                return result;
            }
            name = QString::fromStdString(id["name"].get<std::string>());
        }
        if (name.trimmed().toLower() != QLatin1String(PP_MESSAGE_NAME)) {
            continue;
        }
        // The first Message named Translation ends the walk, with or without tokens.
        Json tokens = message.contains("tokens") ? message["tokens"] : Json::array();
        if (tokens.is_null()) {
            tokens = Json::array();
        }
        if (!tokens.is_array()) {
            result.error = QStringLiteral("the tokens of the Translation message are not a list");
            return result;
        }
        // No error here: the discovery still counts as answered, but with no Message kept there is
        // neither an audience trigger nor an audience clear.
        if (tokens.empty()) {
            return result;
        }
        const Json uuid = id.contains("uuid") ? id["uuid"] : Json();
        // The kind is tested first, since get_ref needs a string. "." and ".." are refused because
        // percent-encoding leaves dots alone, and as a path segment they would mean this or the
        // parent directory.
        if (!uuid.is_string() || uuid.get_ref<const std::string&>().empty() || uuid == "." || uuid == "..") {
            result.error = QStringLiteral("the Translation message has no uuid");
            return result;
        }
        const Json& first = tokens.front();
        if (!first.is_object()) {
            result.error = QStringLiteral("a token of the Translation message is not an object");
            return result;
        }
        PpMessage found;
        found.uuid = QString::fromStdString(uuid.get<std::string>());
        if (first.contains("name") && !first["name"].is_null()) {
            if (!first["name"].is_string()) {
                result.error = QStringLiteral("the token name of the Translation message is not text");
                return result;
            }
            found.token_name = QString::fromStdString(first["name"].get<std::string>());
        }
        result.message = std::move(found);
        return result;
    }
    return result;
}

QString pp_what_to_check(PpTrouble trouble, const QString& base) {
    QString address = base;
    // Seven characters are the length of the prefix, so the operator reads just host:port.
    if (address.startsWith(QLatin1String("http://"))) {
        address = address.mid(7);
    }
    switch (trouble) {
    case PpTrouble::unreachable:
        return QStringLiteral("Check that ProPresenter is running, with its network API turned on, at %1 "
                              "(Settings → ProPresenter, F1).")
            .arg(address);
    case PpTrouble::not_its_api:
        return QStringLiteral(
                   "Something answered at %1, but not as ProPresenter's network API does: check the "
                   "port against ProPresenter's network settings (Settings → ProPresenter, F1).")
            .arg(address);
    // Leaves the switch for the closing advice, which names no address because none could be made.
    case PpTrouble::bad_address:
        break;
    }
    return QStringLiteral("Correct ProPresenter's host and port in Settings → ProPresenter (F1).");
}

std::optional<QUrl> pp_request_url(const QString& base, const QString& path) {
    // The host and port are joined as typed; anything that turns them into more than a plain
    // http://host:port (a path, a user, a query) is not an address of ProPresenter's API.
    const QUrl root(base, QUrl::StrictMode);
    // The base is checked alone before the path is joined to it: with a port typed as "80?x" the
    // appended path would otherwise vanish into the query. A slash in the host shows up as a path
    // here, and an @ as user info.
    if (!root.isValid() || root.scheme() != QLatin1String("http") || root.host().isEmpty() ||
        !root.userInfo().isEmpty() || !root.path().isEmpty() || root.hasQuery() || root.hasFragment()) {
        return std::nullopt;
    }
    QUrl url(base + path, QUrl::StrictMode);
    if (!url.isValid()) {
        return std::nullopt;
    }
    return url;
}

namespace {

// The uuid goes into the path as it came, but as one path segment: whatever ProPresenter sends
// cannot turn the request into one for another path (discovery refuses "." and "..").
QString uuid_segment(const QString& uuid) {
    // "a/b" becomes "a%2Fb", so a slash cannot start a new segment. The encoded form is pure
    // ASCII, so fromLatin1 loses nothing.
    return QString::fromLatin1(QUrl::toPercentEncoding(uuid));
}

} // namespace

// target_ starts with an empty PpTarget, not a null pointer, so target() can be dereferenced
// before the first setup.
ProPresenterClient::ProPresenterClient(QObject* parent)
    : QObject(parent), target_(std::make_shared<const PpTarget>()) {
    network_thread_.setObjectName(QStringLiteral("ProPresenter"));
    // Made without a parent, because Qt does not move an object that has one to another thread. It
    // is deleted through the thread's finished signal instead.
    nam_ = new QNetworkAccessManager;
    nam_->moveToThread(&network_thread_);
    QObject::connect(&network_thread_, &QThread::finished, nam_, &QObject::deleteLater);
    network_thread_.start();
}

ProPresenterClient::~ProPresenterClient() {
    // The network thread only ever waits for events, so it ends at once; requests still in
    // flight are dropped with it.
    closing_ = true;
    network_thread_.quit();
    // Closures on the network thread use this object's members, so the thread must have ended
    // before those are destroyed.
    network_thread_.wait();
}

std::optional<QString> ProPresenterClient::pp_message_uuid() const {
    // One snapshot serves both the test and the read; a setup swapping the target in between
    // cannot pull the Message away.
    auto t = target();
    return t->message ? std::optional(t->message->uuid) : std::nullopt;
}

std::optional<QString> ProPresenterClient::pp_token_name() const {
    auto t = target();
    return t->message ? t->message->token_name : std::nullopt;
}

void ProPresenterClient::setup_propresenter(const SettingsRecord& cfg) {
    pp_enabled_ = cfg.flag(settings_keys::PP_ENABLED);

    // A hand-edited limit that is no whole number counts by its whole part; nothing usable is 80.
    int max_chars = PP_DEFAULT_MAX_CHARS;
    // The range is tested before the cast, since converting a number too large for int is
    // undefined. 90.7 gives 90; 0.5 is below 1 and leaves the default.
    if (auto limit = json_number(cfg.get(settings_keys::PP_MAX_CHARS));
        limit && *limit >= 1 && *limit <= 1e6) {
        max_chars = static_cast<int>(*limit);
    }
    pp_max_chars_ = max_chars;

    const PpTargets targets = pp_targets_for(cfg.text(settings_keys::PP_TARGET));
    pp_to_stage_ = targets.to_stage;
    pp_to_audience_ = targets.to_audience;

    // One swap forgets the last discovery and, while sending is on, moves to the new address.
    auto current = target();
    auto next = std::make_shared<PpTarget>();
    // The address survives turning sending off, so Clear can still blank the stage message. The
    // Message is not carried over: until a discovery finds it again, there is no audience trigger
    // or clear.
    next->base = current->base;
    next->setup_gen = current->setup_gen + 1;
    const bool enabled = pp_enabled_.load();
    if (enabled) {
        // A port stored as the number 1025 or as the text "1025" gives the same address; any other
        // kind, such as null or a fraction, takes the fallback. An empty text is used as it is,
        // and pp_request_url then refuses the address.
        auto setting_text = [&cfg](const char* key, const QString& fallback) {
            const Json value = cfg.get(key);
            if (value.is_string()) {
                return QString::fromStdString(value.get<std::string>());
            }
            if (value.is_number_integer()) {
                return QString::number(value.get<long long>());
            }
            return fallback;
        };
        next->base = QStringLiteral("http://%1:%2")
                         .arg(setting_text(settings_keys::PP_HOST.name, settings_keys::PP_HOST.fallback),
                              setting_text(settings_keys::PP_PORT.name,
                                           QString::number(settings_keys::PP_PORT.fallback)));
    }
    // Copied out before the move below leaves next null.
    const std::uint64_t gen = next->setup_gen;
    // A plain store is enough here: if a discovery adds its Message between the load above and
    // this line, that Message belongs to the older setup and is meant to be lost.
    target_.store(std::move(next));

    if (enabled) {
        // Counted before it is queued, so pending_operations() cannot read 0 while this work is
        // still on its way to the network thread.
        pending_.fetch_add(1);
        queue_on_network_thread([this, gen] { offer_work([this, gen] { _pp_discover_message(gen); }); });
    } else {
        // Sending off: whatever trouble there was is no longer the operator's concern.
        pending_.fetch_add(1);
        queue_on_network_thread([this] {
            if (in_trouble_) {
                in_trouble_ = false;
                Q_EMIT recovered(QString());
            }
            // This closure never took the lane, so it must not call lane_done, which would free
            // the lane under a request still out.
            finish_operation();
        });
    }
}

void ProPresenterClient::forget_trouble() {
    pending_.fetch_add(1);
    // In the lane's order: the failures of what was queued before (the clear at Stop) still
    // belong to the trouble the operator was told of.
    queue_on_network_thread([this] {
        offer_work([this] {
            in_trouble_ = false;
            // The reset held the lane like any other operation, so it has to give it back, though
            // it sent nothing.
            lane_done();
        });
    });
}

void ProPresenterClient::pp_send(const QString& text) {
    pending_.fetch_add(1);
    // The text is captured by value, because the caller's string may be gone when the closure
    // runs.
    queue_on_network_thread([this, text] { offer_caption(text); });
}

void ProPresenterClient::_clear_propresenter() {
    // Once set, the base is never emptied again, only replaced. This test is therefore what lets
    // run_clear use the base without checking it.
    if (!target()->base) {
        return;
    }
    pending_.fetch_add(1);
    queue_on_network_thread([this] {
        // Counted when the clear is offered, not when it runs: a send in flight has to notice it
        // while the clear is still waiting for the lane.
        ++clears_offered_;
        if (waiting_caption_) {
            waiting_caption_.reset();
            // The dropped caption was counted by its own pp_send, so its count is settled here,
            // apart from that of the clear.
            finish_operation();
        }
        offer_work([this] { run_clear(); });
    });
}

// nam_ lives on the network thread, so the closure runs there. Closures run in the order they were
// queued, which the clear and forget_trouble rely on.
void ProPresenterClient::queue_on_network_thread(std::function<void()> work) {
    QMetaObject::invokeMethod(nam_, std::move(work), Qt::QueuedConnection);
}

// There is one slot: with A in flight, B and then C arriving leave only C waiting, and B's count
// is settled at once.
void ProPresenterClient::offer_caption(const QString& text) {
    if (waiting_caption_) {
        finish_operation(); // overtaken before it left: never sent
    }
    waiting_caption_ = text;
    run_next();
}

void ProPresenterClient::offer_work(std::function<void()> work) {
    // Unlike captions, work is not merged: two quick setups queue two discoveries, and the older
    // one ends on its generation check.
    waiting_work_.push_back(std::move(work));
    run_next();
}

void ProPresenterClient::run_next() {
    if (lane_busy_ || closing_) {
        return;
    }
    // Discoveries and clears first: a caption waiting now came before them or is newer than the
    // clear that dropped its predecessor, and it wants the Message a discovery finds.
    if (!waiting_work_.empty()) {
        // Taken off the queue and the lane marked busy before the call, because work may finish at
        // once and re-enter run_next through lane_done. Marking it afterwards would leave the lane
        // busy with nothing out.
        auto work = std::move(waiting_work_.front());
        waiting_work_.pop_front();
        lane_busy_ = true;
        work();
        return;
    }
    if (waiting_caption_) {
        const QString text = std::move(*waiting_caption_);
        waiting_caption_.reset();
        lane_busy_ = true;
        run_send(text);
    }
}

void ProPresenterClient::lane_done() {
    lane_busy_ = false;
    finish_operation();
    run_next();
}

void ProPresenterClient::report_failure(const QString& text, PpTrouble kind, const QString& base) {
    if (!in_trouble_) {
        in_trouble_ = true;
        Q_EMIT trouble(text, pp_what_to_check(kind, base));
    }
}

// Sends and clears come here with any HTTP status, a discovery only with a usable message list. A
// 404 to a trigger therefore ends a spell of trouble, while a 404 to the list starts one.
void ProPresenterClient::report_answered() {
    Q_EMIT answered();
    if (in_trouble_) {
        in_trouble_ = false;
        Q_EMIT recovered(ANSWERS_AGAIN);
    }
}

void ProPresenterClient::request(const QByteArray& method, const QUrl& url, const QByteArray& body,
                                 int timeout_ms, std::function<void(const Answer&)> done) {
    QNetworkRequest req(url);
    QNetworkReply* reply = nullptr;
    // The body is used for PUT and POST only, and a method that is none of GET, DELETE and PUT
    // goes out as a POST.
    if (method == "GET") {
        reply = nam_->get(req);
    } else if (method == "DELETE") {
        reply = nam_->deleteResource(req);
    } else {
        req.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/json"));
        reply = method == "PUT" ? nam_->put(req, body) : nam_->post(req, body);
    }
    // The lane keeps one request out at a time, so it leaves now and the whole exchange,
    // connecting included, is bounded from here. A precise timer: a coarse one may fire early.
    auto timed_out = std::make_shared<bool>(false);
    // A child of the reply, so it goes when the reply is deleted.
    auto* deadline = new QTimer(reply);
    deadline->setSingleShot(true);
    deadline->setTimerType(Qt::PreciseTimer);
    QObject::connect(deadline, &QTimer::timeout, reply, [reply, timed_out] {
        *timed_out = true;
        // abort() emits finished() at once, so the flag has to be set before it for the handler
        // below to see it.
        reply->abort();
    });
    deadline->start(timeout_ms);
    QObject::connect(reply, &QNetworkReply::finished, reply,
                     [this, reply, deadline, timed_out, timeout_ms, done = std::move(done)] {
                         deadline->stop();
                         // Deferred, because this runs inside the reply's own signal and its
                         // status and body are still read below.
                         reply->deleteLater();
                         if (closing_) {
                             return;
                         }
                         Answer answer;
                         const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
                         const auto error = reply->error();
                         if (*timed_out || error == QNetworkReply::OperationCanceledError ||
                             error == QNetworkReply::TimeoutError) {
                             // Whole seconds: 2000 ms reads as 2 s, and 2500 would read as 2 s
                             // too.
                             answer.failure = QStringLiteral("no answer within %1 s").arg(timeout_ms / 1000);
                         } else if (error != QNetworkReply::NoError && !status.isValid()) {
                             // Qt sets an error for statuses such as 404 as well, so only an error
                             // without any status counts as no answer.
                             answer.failure = reply->errorString();
                         } else {
                             answer.status = status.toInt();
                             answer.status_text =
                                 reply->attribute(QNetworkRequest::HttpReasonPhraseAttribute).toByteArray();
                             answer.body = reply->readAll();
                         }
                         done(answer);
                     });
}

void ProPresenterClient::_pp_discover_message(std::uint64_t setup_gen) {
    auto t = target();
    if (t->setup_gen != setup_gen || !t->base) {
        // A newer setup came before this discovery could start; it has its own.
        lane_done();
        return;
    }
    auto report = [this, base = *t->base](const QString& e, PpTrouble kind) {
        report_failure(QStringLiteral("ProPresenter: could not list messages (%1)").arg(e), kind, base);
    };
    auto url = pp_request_url(*t->base, QStringLiteral("/v1/messages"));
    if (!url) {
        report(invalid_address(*t->base), PpTrouble::bad_address);
        lane_done();
        return;
    }
    request("GET", *url, {}, PP_DISCOVERY_TIMEOUT_MS, [this, setup_gen, report](const Answer& answer) {
        // The answer of an older setup is no longer wanted, not even its failure.
        if (target()->setup_gen != setup_gen) {
            lane_done();
            return;
        }
        if (!answer.failure.isEmpty()) {
            report(answer.failure, PpTrouble::unreachable);
        } else if (answer.status >= 400) {
            // Trimming removes the blank left at the end when the server gives no reason phrase:
            // "HTTP 404".
            report(QStringLiteral("HTTP %1 %2")
                       .arg(answer.status)
                       .arg(QString::fromLatin1(answer.status_text))
                       .trimmed(),
                   PpTrouble::not_its_api);
        } else {
            PpDiscovery found = pp_find_translation_message(answer.body);
            if (!found.error.isEmpty()) {
                report(found.error, PpTrouble::not_its_api);
            } else {
                report_answered();
                if (found.message) {
                    // The target is replaced by a changed copy, since readers may hold the old
                    // one. When the exchange fails, current is reloaded and its generation tested
                    // again, so a Message found at an old address cannot land in a newer setup's
                    // target.
                    auto current = target_.load();
                    while (current->setup_gen == setup_gen) {
                        auto next = std::make_shared<PpTarget>(*current);
                        next->message = found.message;
                        if (target_.compare_exchange_weak(current,
                                                          std::shared_ptr<const PpTarget>(std::move(next)))) {
                            break;
                        }
                    }
                }
            }
        }
        lane_done();
    });
}

void ProPresenterClient::run_send(const QString& text) {
    // Read now, not when the caption was handed over.
    const auto t = target();
    const bool stage = pp_to_stage_.load();
    const bool trigger =
        pp_to_audience_.load() && t->message && t->message->token_name && !t->message->token_name->isEmpty();
    // Nothing to send is not trouble: with only the audience chosen and no Message found yet, the
    // caption is dropped silently.
    if (!stage && !trigger) {
        lane_done();
        return;
    }
    auto fail = [this, base = t->base.value_or(QString())](const QString& e, PpTrouble kind) {
        report_failure(SEND_FAILED + e, kind, base);
        lane_done();
    };
    // Reached when a caption is sent before any setup had sending on, as the stage flag starts out
    // true.
    if (!t->base) {
        fail(QStringLiteral("ProPresenter has not been set up"), PpTrouble::bad_address);
        return;
    }
    // Example: this is 0 when the PUT leaves; a Clear offered meanwhile makes the counter 1, so
    // the trigger is skipped and lane_done lets the clear run.
    const std::uint64_t clears_before = clears_offered_;
    // Holds the same target as the stage half, so a setup arriving between the two requests cannot
    // split one caption over two addresses.
    auto send_trigger = [this, t, trigger, text, fail, clears_before] {
        // A Clear pressed while the stage message was on its way: this caption is not shown.
        if (!trigger || clears_offered_ != clears_before) {
            lane_done();
            return;
        }
        auto url = pp_request_url(
            *t->base, QStringLiteral("/v1/message/%1/trigger").arg(uuid_segment(t->message->uuid)));
        if (!url) {
            fail(invalid_address(*t->base), PpTrouble::bad_address);
            return;
        }
        request("POST", *url, pp_trigger_body(*t->message->token_name, text), PP_SEND_TIMEOUT_MS,
                [this, fail](const Answer& answer) {
                    // An error status is ProPresenter's business, not a failure to send.
                    if (!answer.failure.isEmpty()) {
                        fail(answer.failure, PpTrouble::unreachable);
                    } else {
                        report_answered();
                        lane_done();
                    }
                });
    };
    if (!stage) {
        send_trigger();
        return;
    }
    auto url = pp_request_url(*t->base, QStringLiteral("/v1/stage/message"));
    if (!url) {
        fail(invalid_address(*t->base), PpTrouble::bad_address);
        return;
    }
    // The lane stays held until the trigger has ended too. Each request has its own time-out, so a
    // caption for both places can take up to twice PP_SEND_TIMEOUT_MS, 4 s.
    request("PUT", *url, pp_stage_body(text), PP_SEND_TIMEOUT_MS,
            [this, fail, send_trigger](const Answer& answer) {
                if (!answer.failure.isEmpty()) {
                    fail(answer.failure, PpTrouble::unreachable); // and no trigger for this caption
                } else {
                    report_answered();
                    send_trigger();
                }
            });
}

// The "Send to" choice is not consulted: the stage message is blanked first, then the Message if
// one is known, so a caption sent under an earlier choice goes as well.
void ProPresenterClient::run_clear() {
    const auto t = target();
    auto fail = [this, base = t->base.value_or(QString())](const QString& e, PpTrouble kind) {
        report_failure(CLEAR_FAILED + e, kind, base);
        lane_done();
    };
    auto url = pp_request_url(*t->base, QStringLiteral("/v1/stage/message"));
    if (!url) {
        fail(invalid_address(*t->base), PpTrouble::bad_address);
        return;
    }
    request("DELETE", *url, {}, PP_SEND_TIMEOUT_MS, [this, t, fail](const Answer& answer) {
        if (!answer.failure.isEmpty()) {
            fail(answer.failure, PpTrouble::unreachable); // and no audience clear
            return;
        }
        report_answered();
        // Only the Message itself matters here; one whose token has no name is cleared too.
        if (!t->message) {
            lane_done();
            return;
        }
        auto clear_url = pp_request_url(
            *t->base, QStringLiteral("/v1/message/%1/clear").arg(uuid_segment(t->message->uuid)));
        if (!clear_url) {
            fail(invalid_address(*t->base), PpTrouble::bad_address);
            return;
        }
        // The second half of the same operation: only its end gives the lane back, so no caption
        // can slip in between the two blankings.
        request("GET", *clear_url, {}, PP_SEND_TIMEOUT_MS, [this, fail](const Answer& clear_answer) {
            if (!clear_answer.failure.isEmpty()) {
                fail(clear_answer.failure, PpTrouble::unreachable);
            } else {
                report_answered();
                lane_done();
            }
        });
    });
}
