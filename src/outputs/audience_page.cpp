/*
 * Holds the phone reading page as one string and builds the JSON that its script polls for. A
 * request target is parsed into a language and a last seen sequence number; AudienceFeed settles
 * the language, reads the finished captions after that number and the caption being built, and
 * captions_json writes them out. The script sends the highest seq it has taken as its next
 * "after", and starts again from 0 when the answer names another run. The feed keeps nothing about
 * a reader between calls. The script reads the JSON keys by name, so both sides have to change
 * together.
 */
#include "outputs/audience_page.h"

#include "common/json_form.h"
#include "common/language_catalogue.h"

#include <QUrl>
#include <QUrlQuery>

#include <algorithm>

// The audience page. Phone first: a viewport for small screens, large type, dark unless the
// phone asks for light. The finished captions scroll up above the current one; while the reader
// has scrolled back the page stops following and one tap on the button brings it back.
//
// Query: lang=CODE preselects a language and keeps it; without it, or with a code that no
// language has, the page follows the run's first language, also across a language switch.
//
// Captions are only ever set with textContent: they come from live speech and must never be
// read as markup. Each one's direction follows its own text (dir="auto": Arabic and Hebrew read
// right to left). Polls are chained (the next one 500 ms after an answer), so a slow network
// never piles requests on the caption server.
static constexpr char AUDIENCE_PAGE_TEXT[] = R"VANNOR(<!DOCTYPE html>
<html lang="en">
<head>
<meta charset="utf-8">
<meta name="viewport" content="width=device-width, initial-scale=1, viewport-fit=cover">
<meta name="color-scheme" content="dark light">
<title>Vannor Live — live captions</title>
<link rel="icon" href="data:,">
<style>
:root{--bg:#000;--fg:#fff;--dim:#b8b8b8;--bar:#141414;--line:#333;--accent:#4da3ff}
@media (prefers-color-scheme: light){:root{--bg:#fff;--fg:#111;--dim:#555;--bar:#f2f2f2;--line:#ccc;--accent:#0a5bd6}}
html,body{margin:0;padding:0;background:var(--bg);color:var(--fg)}
body{font-family:-apple-system,'Segoe UI',Roboto,'Noto Sans','Helvetica Neue',Arial,sans-serif;-webkit-text-size-adjust:100%}
header{position:sticky;top:0;display:flex;align-items:center;gap:.6em;padding:.55em .9em;background:var(--bar);border-bottom:1px solid var(--line);z-index:2}
header h1{flex:1;margin:0;font-size:1.05em;font-weight:600}
select{font-size:1.05em;padding:.3em .4em;background:var(--bg);color:var(--fg);border:1px solid var(--line);border-radius:.4em;max-width:55vw}
main{box-sizing:border-box;max-width:40em;margin:0 auto;padding:.8em 1em 40vh;font-size:1.35em;line-height:1.45;overflow-wrap:anywhere}
#log p{margin:0 0 .7em;color:var(--dim)}
#now{margin:.2em 0 0;font-size:1.45em;font-weight:700;line-height:1.35;min-height:1.4em;white-space:pre-line}
#state{color:var(--dim);font-size:.8em}
#resume{position:fixed;left:50%;bottom:1.2em;transform:translateX(-50%);display:none;font-size:1.05em;padding:.65em 1.2em;border:0;border-radius:2em;background:var(--accent);color:#fff;box-shadow:0 2px 10px rgba(0,0,0,.5);z-index:3}
#resume.on{display:block}
.hidden #log,.hidden #now{visibility:hidden}
</style>
</head>
<body>
<header><h1 id="title">Live captions</h1><label for="lang" id="langlabel" hidden>Language</label><select id="lang" aria-labelledby="langlabel"></select></header>
<main id="main" aria-live="polite"><div id="log"></div><p id="now" dir="auto"></p><p id="state"></p></main>
<button id="resume" type="button">&#8595; Back to live</button>
<script>
(function () {
  var POLL_MS = 500;
  var params = new URLSearchParams(window.location.search);
  var wanted = params.get('lang') || '';
  var lang = wanted;
  // A reader who has not picked a language (the QR code's address) follows the run's first
  // language, also when the operator switches it; a language picked or asked for stays.
  var chosen = wanted !== '';
  var run = null, after = 0, known = {};
  var logEl = document.getElementById('log');
  var nowEl = document.getElementById('now');
  var stateEl = document.getElementById('state');
  var picker = document.getElementById('lang');
  var resume = document.getElementById('resume');
  var following = true, ownScroll = false;
  var titleEl = document.getElementById('title');
  // The page's own words in the language it shows; English where there are none.
  var WORDS = {
    en: ['Live captions', 'Back to live', 'Captions appear here when the speaker starts', 'Captions are paused', 'This language is not running now.', 'Reconnecting…'],
    de: ['Live-Untertitel', 'Zurück zu live', 'Untertitel erscheinen hier, sobald die Rede beginnt', 'Untertitel sind pausiert', 'Diese Sprache läuft gerade nicht.', 'Verbindung wird wiederhergestellt…'],
    fr: ['Sous-titres en direct', 'Retour au direct', 'Les sous-titres s’affichent ici dès que l’orateur commence', 'Sous-titres en pause', 'Cette langue n’est pas diffusée en ce moment.', 'Reconnexion…'],
    es: ['Subtítulos en directo', 'Volver al directo', 'Los subtítulos aparecerán aquí cuando empiece el orador', 'Subtítulos en pausa', 'Este idioma no se está emitiendo ahora.', 'Reconectando…'],
    it: ['Sottotitoli dal vivo', 'Torna alla diretta', 'I sottotitoli appariranno qui quando l’oratore inizia', 'Sottotitoli in pausa', 'Questa lingua non è attiva ora.', 'Riconnessione…'],
    pt: ['Legendas ao vivo', 'Voltar ao vivo', 'As legendas aparecem aqui quando o orador começar', 'Legendas em pausa', 'Este idioma não está ativo agora.', 'Reconectando…'],
    nl: ['Live ondertiteling', 'Terug naar live', 'De ondertiteling verschijnt hier zodra de spreker begint', 'Ondertiteling gepauzeerd', 'Deze taal loopt nu niet.', 'Opnieuw verbinden…'],
    sv: ['Direkttextning', 'Tillbaka till direkt', 'Textningen visas här när talaren börjar', 'Textningen är pausad', 'Det här språket visas inte just nu.', 'Ansluter igen…'],
    no: ['Direkteteksting', 'Tilbake til direkte', 'Tekstingen vises her når taleren begynner', 'Tekstingen er satt på pause', 'Dette språket går ikke nå.', 'Kobler til igjen…'],
    da: ['Liveundertekster', 'Tilbage til live', 'Underteksterne vises her, når taleren begynder', 'Underteksterne er sat på pause', 'Dette sprog kører ikke lige nu.', 'Genopretter forbindelsen…'],
    fi: ['Suorat tekstitykset', 'Takaisin suoraan', 'Tekstitys näkyy täällä, kun puhuja aloittaa', 'Tekstitys on tauolla', 'Tämä kieli ei ole nyt käytössä.', 'Yhdistetään uudelleen…'],
    pl: ['Napisy na żywo', 'Wróć na żywo', 'Napisy pojawią się tutaj, gdy mówca zacznie', 'Napisy są wstrzymane', 'Ten język nie jest teraz nadawany.', 'Ponowne łączenie…'],
    cs: ['Živé titulky', 'Zpět na živé vysílání', 'Titulky se zde objeví, jakmile řečník začne', 'Titulky jsou pozastaveny', 'Tento jazyk teď neběží.', 'Znovu se připojuji…'],
    ru: ['Субтитры в прямом эфире', 'Вернуться к эфиру', 'Субтитры появятся здесь, когда начнётся выступление', 'Субтитры приостановлены', 'Этот язык сейчас не транслируется.', 'Переподключение…'],
    uk: ['Субтитри наживо', 'Повернутися до ефіру', 'Субтитри з’являться тут, коли почнеться виступ', 'Субтитри призупинено', 'Ця мова зараз не транслюється.', 'Повторне з’єднання…'],
    tr: ['Canlı altyazı', 'Canlıya dön', 'Altyazılar konuşmacı başladığında burada görünür', 'Altyazılar duraklatıldı', 'Bu dil şu anda yayında değil.', 'Yeniden bağlanıyor…'],
    ar: ['ترجمة مباشرة', 'العودة إلى البث المباشر', 'ستظهر الترجمة هنا عندما يبدأ المتحدث', 'الترجمة متوقفة مؤقتًا', 'هذه اللغة غير متاحة الآن.', 'جارٍ إعادة الاتصال…'],
    he: ['כתוביות חיות', 'חזרה לשידור החי', 'הכתוביות יופיעו כאן כשהדובר יתחיל', 'הכתוביות מושהות', 'השפה הזו לא פעילה כעת.', 'מתחבר מחדש…'],
    zh: ['实时字幕', '返回直播', '演讲者开始后，字幕将显示在这里', '字幕已暂停', '此语言当前未在播出。', '正在重新连接…'],
    'zh-hant': ['即時字幕', '返回直播', '講者開始後，字幕將顯示在這裡', '字幕已暫停', '此語言目前未在播出。', '正在重新連線…'],
    ja: ['ライブ字幕', 'ライブに戻る', '話し手が話し始めると、ここに字幕が表示されます', '字幕は一時停止中です', 'この言語は現在配信されていません。', '再接続しています…'],
    ko: ['실시간 자막', '실시간으로 돌아가기', '연사가 말을 시작하면 여기에 자막이 표시됩니다', '자막이 일시 중지되었습니다', '이 언어는 지금 제공되지 않습니다.', '다시 연결하는 중…'],
    hi: ['लाइव कैप्शन', 'लाइव पर वापस जाएँ', 'वक्ता के शुरू करते ही कैप्शन यहाँ दिखेंगे', 'कैप्शन रुके हुए हैं', 'यह भाषा अभी उपलब्ध नहीं है।', 'फिर से कनेक्ट हो रहा है…'],
    th: ['คำบรรยายสด', 'กลับไปที่การถ่ายทอดสด', 'คำบรรยายจะแสดงที่นี่เมื่อผู้พูดเริ่มพูด', 'หยุดคำบรรยายชั่วคราว', 'ภาษานี้ไม่ได้ถ่ายทอดอยู่ในขณะนี้', 'กำลังเชื่อมต่อใหม่…'],
    vi: ['Phụ đề trực tiếp', 'Quay lại trực tiếp', 'Phụ đề sẽ hiện ở đây khi người nói bắt đầu', 'Phụ đề đang tạm dừng', 'Ngôn ngữ này hiện không phát.', 'Đang kết nối lại…'],
    id: ['Teks langsung', 'Kembali ke siaran langsung', 'Teks akan muncul di sini saat pembicara mulai', 'Teks dijeda', 'Bahasa ini sedang tidak berjalan.', 'Menyambung ulang…'],
    ro: ['Subtitrare live', 'Înapoi la live', 'Subtitrarea apare aici când vorbitorul începe', 'Subtitrarea este în pauză', 'Această limbă nu rulează acum.', 'Se reconectează…'],
    hu: ['Élő felirat', 'Vissza az élő adáshoz', 'A felirat itt jelenik meg, amikor az előadó elkezd beszélni', 'A felirat szünetel', 'Ez a nyelv most nem fut.', 'Újracsatlakozás…'],
    el: ['Ζωντανοί υπότιτλοι', 'Επιστροφή στο ζωντανό', 'Οι υπότιτλοι θα εμφανιστούν εδώ μόλις αρχίσει ο ομιλητής', 'Οι υπότιτλοι είναι σε παύση', 'Αυτή η γλώσσα δεν προβάλλεται τώρα.', 'Επανασύνδεση…']
  };
  var TITLE = 0, BACK = 1, WAITING = 2, PAUSED = 3, NOT_RUNNING = 4, RECONNECTING = 5;
  var shownLang = 'en';
  function words() {
    var code = (lang === 'original' || !lang ? (navigator.language || 'en') : lang).toLowerCase();
    return WORDS[code] || WORDS[code.split('-')[0]] || WORDS.en;
  }
  function say(i) { return words()[i]; }
  function localise() {
    var code = lang === 'original' ? '' : lang;
    if (code === shownLang) { return; }
    shownLang = code;
    if (code) { document.documentElement.lang = code; }
    titleEl.textContent = say(TITLE);
    resume.textContent = '\u2193 ' + say(BACK);
  }
  // A sentence's pages read as one paragraph: a caption that does not end a sentence is
  // continued by the next one.
  var SENTENCE_END = /[.!?\u3002\uff01\uff1f\uff0e\u2026\u061f\u06d4\u0964\u0965\u104b\u1362\u1367\u0589\u17d4\u17d5]["'\u201d\u2019\u00bb)\]\u300d\u300f\uff09]*$/;
  var UNSPACED = /^[\u3040-\u30ff\u3400-\u9fff\uf900-\ufaff\u0e00-\u0eff\u1780-\u17ff\u1000-\u109f]/;
  function addCaption(c) {
    var last = logEl.lastElementChild;
    if (last && Number(last.dataset.seq) === c.seq - 1 && !SENTENCE_END.test(last.textContent)) {
      last.textContent += (UNSPACED.test(c.text) ? '' : ' ') + c.text;
      last.dataset.seq = c.seq;
      return;
    }
    var p = document.createElement('p');
    p.textContent = c.text;
    p.dir = 'auto';
    p.dataset.seq = c.seq;
    logEl.appendChild(p);
  }

  function atBottom() {
    var doc = document.documentElement;
    return window.innerHeight + window.scrollY >= doc.scrollHeight - 60;
  }
  function toBottom() {
    // A scroll that moves nothing fires no event: only one that moves is marked as the page's
    // own, so the reader's next scroll is never taken for it.
    var target = document.documentElement.scrollHeight - window.innerHeight;
    if (Math.abs(window.scrollY - target) > 1) {
      ownScroll = true;
      window.scrollTo(0, document.documentElement.scrollHeight);
    }
    following = true;
    resume.classList.remove('on');
  }
  window.addEventListener('scroll', function () {
    if (ownScroll) { ownScroll = false; return; }
    following = atBottom();
    if (following) { resume.classList.remove('on'); }
  }, {passive: true});
  resume.addEventListener('click', toBottom);

  function reset() {
    after = 0;
    logEl.textContent = '';
    nowEl.textContent = '';
  }
  picker.addEventListener('change', function () {
    lang = picker.value;
    chosen = true;
    reset();
    toBottom();
    var url = new URL(window.location.href);
    url.searchParams.set('lang', lang);
    history.replaceState(null, '', url.pathname + url.search);
  });

  function setLanguages(list) {
    var key = list.map(function (l) { return l.code + '=' + l.name; }).join('|');
    if (known.key === key) { return; }
    known.key = key;
    picker.textContent = '';
    list.forEach(function (l) {
      var o = document.createElement('option');
      o.value = l.code;
      o.textContent = l.name;
      picker.appendChild(o);
    });
    picker.value = lang;
  }

  function apply(data) {
    if (typeof data !== 'object' || data === null) { throw new Error('bad answer'); }
    var follow = following && atBottom();
    if (data.run !== run) {
      // This answer counted from the last run's place: start the new run from its beginning.
      var stale = after > 0;
      run = data.run;
      reset();
      if (stale) { return true; }
    }
    if (chosen && typeof data.lang === 'string' && data.lang !== lang) {
      // No language has the code asked for: the answer is the run's first, as without one.
      chosen = false;
      var url = new URL(window.location.href);
      url.searchParams.delete('lang');
      history.replaceState(null, '', url.pathname + url.search);
    }
    if (Array.isArray(data.languages)) { setLanguages(data.languages); }
    if (!chosen && typeof data.lang === 'string') { lang = data.lang; picker.value = lang; }
    document.body.classList.toggle('hidden', data.hidden === true);
    localise();
    (data.captions || []).forEach(function (c) {
      if (typeof c.seq !== 'number' || c.seq <= after || typeof c.text !== 'string') { return; }
      addCaption(c);
      after = c.seq;
    });
    nowEl.textContent = typeof data.current === 'string' ? data.current : '';
    // Never simply black: the page says why there is nothing to read.
    var nothing = !logEl.firstChild && nowEl.textContent === '';
    stateEl.textContent = data.known === false ? say(NOT_RUNNING)
                        : data.hidden === true ? say(PAUSED)
                        : nothing ? say(WAITING) : '';
    if (follow) { toBottom(); } else if (!following) { resume.classList.add('on'); }
    return data.more === true;
  }

  function poll() {
    var asked = chosen ? lang : '';
    var url = '/captions?lang=' + encodeURIComponent(asked) + '&after=' + after + '&_=' + Date.now();
    fetch(url, {cache: 'no-store'}).then(function (r) { return r.json(); }).then(function (data) {
      if (asked !== (chosen ? lang : '')) { return false; }
      return apply(data);
    }).then(function (more) {
      setTimeout(poll, more ? 0 : POLL_MS);
    }, function () {
      stateEl.textContent = say(RECONNECTING);
      setTimeout(poll, POLL_MS);
    });
  }
  poll();
})();
</script>
</body>
</html>
)VANNOR";

// The length is passed explicitly, and the minus 1 leaves out the closing NUL of the literal,
// which would otherwise be sent as the last byte of the page. The view points at a static array,
// so it stays valid for the whole run. The raw literal ends at the first )VANNOR followed by a
// quote, so the page text must not contain that. C++ constants are not expanded inside it either:
// POLL_MS in the script repeats AUDIENCE_POLL_MS, and the two have to be changed together.
const std::string_view AUDIENCE_PAGE(AUDIENCE_PAGE_TEXT, sizeof AUDIENCE_PAGE_TEXT - 1);

// Takes the whole request target and does not check its path. Whatever is missing keeps its
// default, so a target without "?" gives an empty lang and an after of 0. For
// "/captions?lang=de&after=12#top" the text behind the question mark is "lang=de&after=12#top",
// the cut at "#" leaves "lang=de&after=12", and the result is "de" and 12.
CaptionsQuery parse_captions_query(std::string_view target) {
    CaptionsQuery query;
    const auto mark = target.find('?');
    if (mark == std::string_view::npos) {
        return query;
    }
    std::string_view rest = target.substr(mark + 1);
    // Without a "#", find gives npos and substr keeps everything, so that case needs no test of
    // its own.
    rest = rest.substr(0, rest.find('#'));
    const QUrlQuery items(QString::fromUtf8(rest.data(), static_cast<qsizetype>(rest.size())));
    // Of a repeated parameter the first counts, as on the overlay page.
    bool lang_seen = false;
    bool after_seen = false;
    // The pairs are split on the raw text and decoded only here, so an encoded "&" or "=" (%26,
    // %3D) stays inside its value instead of starting a new parameter.
    for (const auto& [key, value] : items.queryItems(QUrl::FullyDecoded)) {
        // The flag, not the value, records that lang was there: in "lang=&lang=de" the first one
        // is empty and still counts. A test for an empty query.lang would wrongly take "de".
        if (key == QLatin1String("lang") && !lang_seen) {
            lang_seen = true;
            // Bounds the text that the later comparisons and lookups work on. The 64 counts UTF-16
            // units; a longer value is cut, not refused, and is then compared with the known codes
            // like any other.
            query.lang = value.left(64);
        } else if (key == QLatin1String("after") && !after_seen) {
            after_seen = true;
            bool ok = false;
            // toLongLong clears ok for text that is not a number as a whole or does not fit in 64
            // bits. "12" gives 12, "12x" gives 0, and "-3" parses but fails n > 0 and also gives
            // 0. Zero is what a page with no captions yet sends, so a bad value means starting
            // from the beginning.
            const qint64 n = value.toLongLong(&ok);
            query.after = ok && n > 0 ? n : 0;
        }
    }
    return query;
}

// The hidden flag overrides the texts whatever the caller passes: captions comes out as an empty
// array, more as false and current as "". The keys are written in every case, so the script meets
// the same shape each time. The run, the language and the language list are sent while hidden too,
// which lets the page follow a new run or a language switch before the captions return.
std::string captions_json(const HistoryPage& page, const QString& lang, const QString& current, bool hidden,
                          const QList<HistoryTrack>& languages) {
    Json body = Json::object();
    body["run"] = page.run;
    body["lang"] = lang.toStdString();
    body["known"] = page.known;
    body["hidden"] = hidden;
    Json captions = Json::array();
    if (!hidden) {
        for (const FinishedCaption& c : page.captions) {
            Json item = Json::object();
            // The script keeps the last seq it took and skips a caption whose seq is not above it,
            // so the captions have to arrive in rising order; a 6 behind a 7 would never be shown.
            // It also uses seq to join captions: 7 is added to the paragraph that ended with 6,
            // provided that paragraph does not end a sentence.
            item["seq"] = c.seq;
            item["text"] = c.text.toStdString();
            item["start"] = c.start.count();
            item["end"] = c.end.count();
            captions.push_back(std::move(item));
        }
    }
    body["captions"] = std::move(captions);
    // A true here makes the script poll again without a delay. No captions are sent while hidden,
    // so the page's "after" would not move, and passing page.more through could keep it asking
    // without a pause.
    body["more"] = !hidden && page.more;
    body["current"] = hidden ? std::string() : current.toStdString();
    Json list = Json::array();
    // The order matters: the picker shows the languages as listed here, and captions_body takes
    // the first one as the default. The script rebuilds its picker only when a code, a name or the
    // order has changed.
    for (const HistoryTrack& t : languages) {
        Json item = Json::object();
        item["code"] = t.code.toStdString();
        item["name"] = t.name.toStdString();
        list.push_back(std::move(item));
    }
    body["languages"] = std::move(list);
    return json_form(body);
}

// Only the references are kept. The objects are read anew on each call of captions_body, so a
// change in them shows at the page's next poll.
AudienceFeed::AudienceFeed(const CaptionHistory& history, const ServedCaptions& captions,
                           const LiveCaption& primary)
    : history_(history), captions_(captions), primary_(primary) {}

// Settles the language first, then the hidden state, then the texts, since each step depends on
// the one before. A long backlog is handed out in steps: with a limit of 200, a page that is 450
// captions behind gets 200, 200 and 50, and the first two answers have more set, so it asks again
// at once.
std::string AudienceFeed::captions_body(std::string_view target) const {
    const CaptionsQuery query = parse_captions_query(target);
    // Read once and used for the check, for the default and for the list in the answer, so that
    // the three agree even if the tracks change in the meantime.
    const QList<HistoryTrack> languages = history_.tracks();
    QString lang = query.lang;
    // A code no language has (a mistyped address) counts as none; a language that is not
    // running now is kept, so a page left on it shows it again once it runs.
    const auto has_code = [&lang](const auto& list, auto code_of) {
        // The two lists hold different row types, so each use passes its own way of getting the
        // code from a row. The comparison is case-sensitive.
        return std::any_of(list.begin(), list.end(), [&](const auto& item) { return code_of(item) == lang; });
    };
    // A code is kept if it passes any one of the three tests: it is ORIGINAL_TRACK, a track of
    // this run, or a row of the language table. The conditions are joined with &&, so only a code
    // that fails all of them is cleared.
    if (!lang.isEmpty() && lang != ORIGINAL_TRACK &&
        !has_code(languages, [](const HistoryTrack& t) { return t.code; }) &&
        !has_code(language_table(),
                  [](const LanguageRow& row) { return QLatin1String(row.translation_code); })) {
        // The page notices this. The answer's lang then differs from the one it asked for, so it
        // gives up its choice, removes lang from its address and goes on with the language the
        // answers name.
        lang.clear();
    }
    // front() must not be called on an empty list. With no tracks at all, lang stays empty and
    // goes into the answer that way.
    if (lang.isEmpty() && !languages.isEmpty()) {
        lang = languages.front().code;
    }
    const bool hidden = primary_.captions_hidden();
    // While hidden the page shows nothing, so there is nothing to look up.
    const HistoryPage page = hidden ? HistoryPage{history_.run(), true, {}, false, {}}
                                    : history_.captions_after(lang, query.after, AUDIENCE_PAGE_LIMIT);
    // Stays empty while hidden and for a language the history does not know. The growing text of
    // ORIGINAL_TRACK comes with the history page, that of the other languages from captions_,
    // where a missing caption becomes an empty string.
    QString current;
    if (!hidden && page.known) {
        current = lang == ORIGINAL_TRACK ? page.current
                                         : captions_.caption_for(lang.toStdString()).value_or(QString());
    }
    // Has to come before the search for a line break. With leading breaks gone, the text in front
    // of a found break is never blank; a blank one would pass the endsWith test below, which is
    // true for an empty string, and would count as already listed.
    current = current.trimmed();
    // The roll-up line above the caption is the end of the last finished one, which the page
    // already lists: "current" is only what is not yet there.
    if (const qsizetype cut = current.indexOf(QLatin1Char('\n')); cut > 0) {
        // Say the last finished text is "Good evening to you all." and current is "to you all.", a
        // line break, then "We start". The break is at index 11, above is "to you all.", the
        // finished text ends with it, and mid(12) leaves "We start". If the finished text ended
        // differently, both lines would stay. Only the first line is ever dropped.
        const QString above = current.left(cut).trimmed();
        if (history_.last_text(lang).endsWith(above)) {
            current = current.mid(cut + 1).trimmed();
        }
    }
    // Passes the settled language, not query.lang: a page whose reader has not chosen a language
    // takes over the one named here.
    return captions_json(page, lang, current, hidden, languages);
}
