#pragma once

#include "fakes/fake_http_peer.h"

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QString>
#include <QStringList>

// Stand-ins on loopback for the HTTP peers of the caption outputs: the vMix HTTP API, a live
// stream's caption ingestion and a meeting's caption API. Each answers as the real one documents
// and logs what it received, so tests check deliveries at the peer's side.

// vMix's HTTP API: GET /API/ is the XML state with the inputs; GET /API/?Function=SetText&Input=…
// &SelectedName=…&Value=… sets a title's field (500 "Input not found" for an unknown input).
class FakeVmix : public FakeHttpPeer {
    Q_OBJECT
  public:
    struct Input {
        QString title;
        QString key;
    };
    using FakeHttpPeer::FakeHttpPeer;
    void set_inputs(const QList<Input>& inputs) { inputs_ = inputs; }
    struct SetText {
        QString input, field, value;
        QByteArray raw_value; // as encoded on the wire
    };
    const QList<SetText>& set_texts() const { return set_texts_; }
    int state_reads() const { return state_reads_; }

  protected:
    HttpReply answer(const HttpRequest& request) override;

  private:
    QList<Input> inputs_{{QStringLiteral("Captions"), QStringLiteral("4b7e-captions")}};
    QList<SetText> set_texts_;
    int state_reads_ = 0;
};

// A live stream's caption ingestion ("POST captions to URL"): POST /closedcaption?cid=…&seq=N,
// text/plain, a time stamp line then the caption, ending with a newline; the answer's body is
// the server's time. Posts with an unknown cid are refused (403).
class FakeStreamIngestion : public FakeHttpPeer {
    Q_OBJECT
  public:
    struct Post {
        QString cid; // the stream; seq rules hold per stream
        qint64 seq = 0;
        QDateTime stamp; // UTC
        QString text;
        bool accepted = false;
    };
    using FakeHttpPeer::FakeHttpPeer;
    QString url(const QString& cid = QStringLiteral("stream-key-1")) const {
        return base_url() + QStringLiteral("/closedcaption?cid=") + cid;
    }
    void set_cid(const QString& cid) { cid_ = cid; }
    // The next `n` posts are answered 503.
    void fail_next(int n) { fail_next_ = n; }
    // What the server's clock says, relative to this computer's.
    void set_clock_offset_ms(qint64 ms) { clock_offset_ms_ = ms; }
    const QList<Post>& posts() const { return posts_; }
    // Broken bodies, and a seq used again for other text.
    const QStringList& faults() const { return faults_; }

  protected:
    HttpReply answer(const HttpRequest& request) override;

  private:
    QString cid_ = QStringLiteral("stream-key-1");
    int fail_next_ = 0;
    qint64 clock_offset_ms_ = 0;
    QList<Post> posts_;
    QStringList faults_;
};

// A meeting's caption API: POST /closedcaption?id=…&signature=…&seq=N&lang=xx-YY with the caption
// as a text/plain body; GET /closedcaption/seq?… the last seq taken. 400 while the meeting has not
// started, 403 without the signature.
class FakeMeeting : public FakeHttpPeer {
    Q_OBJECT
  public:
    struct Post {
        qint64 seq = 0;
        QString lang;
        QString text;
        QByteArray content_type;
        bool accepted = false;
    };
    using FakeHttpPeer::FakeHttpPeer;
    QString url(bool signed_url = true) const;
    void set_started(bool started) { started_ = started; }
    void set_last_seq(qint64 seq) { last_seq_ = seq; }
    qint64 last_seq() const { return last_seq_; }
    void fail_next(int n) { fail_next_ = n; }
    const QList<Post>& posts() const { return posts_; }
    const QStringList& faults() const { return faults_; }
    int seq_reads() const { return seq_reads_; }

  protected:
    HttpReply answer(const HttpRequest& request) override;

  private:
    bool started_ = true;
    qint64 last_seq_ = 0;
    int fail_next_ = 0;
    int seq_reads_ = 0;
    QList<Post> posts_;
    QStringList faults_;
};
