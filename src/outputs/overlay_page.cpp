#include "outputs/overlay_page.h"

// The page for OBS browser sources and ProPresenter web objects. It loads nothing but itself and
// talks to the server only through /caption (the empty icon link keeps browsers from asking for
// /favicon.ico).
//
// Query parameters (first occurrence wins, usual URL decoding):
//   size=N       caption font size in vh (default 5)
//   bottom=N     distance of the caption from the bottom edge in vh (default 6)
//   color=HEX    text colour, 3 or 6 hex digits without "#" (default white)
//   bg=HEX|none|0, bgopacity=N   the backdrop behind the text (default black at 0.45)
//   text=...     show this sample text and never poll (for placing the overlay)
//   lang=CODE    the caption of the language with this translation code; the server writes it
//                into the page's poll address (see overlay_page_for_language)
// N is a plain decimal number: digits, optionally "." and more digits.
//
// The caption is only ever set with textContent: it comes from a live speech translation and
// must never be read as markup. Its direction follows its text (dir="auto": Arabic and Hebrew
// punctuation on the right side), a line break in it (the roll-up line above new text) breaks
// the line, and where Helvetica has no glyph (Chinese, Japanese, Korean) a CJK face takes over.
static constexpr char OBS_PAGE_TEXT[] = R"VANNOR(<!DOCTYPE html>
<html>
<head>
<meta charset="utf-8">
<title>Vannor Live captions</title>
<link rel="icon" href="data:,">
<style>
html,body{margin:0;padding:0;background:transparent;overflow:hidden}
#wrap{position:fixed;left:0;right:0;bottom:6vh;display:flex;justify-content:center}
#cap{max-width:82vw;font-family:-apple-system,'Helvetica Neue',Helvetica,Arial,'Noto Sans CJK SC','PingFang SC','Microsoft YaHei',sans-serif;white-space:pre-line;font-size:5vh;font-weight:700;line-height:1.35;color:#fff;text-align:center;overflow-wrap:anywhere;text-shadow:0 0 8px rgba(0,0,0,.9),0 2px 4px rgba(0,0,0,.9);background:rgba(0,0,0,.45);padding:.35em .8em;border-radius:.35em;opacity:0;transition:opacity .25s}
</style>
</head>
<body>
<div id="wrap"><div id="cap" dir="auto"></div></div>
<script>
(function () {
  var params = new URLSearchParams(window.location.search);
  var NUMBER = /^[0-9]+(\.[0-9]+)?$/;
  var COLOUR = /^([0-9a-fA-F]{3}|[0-9a-fA-F]{6})$/;
  function number(name) {
    var v = params.get(name);
    return v !== null && NUMBER.test(v) ? parseFloat(v) : null;
  }
  function colour(name) {
    var v = params.get(name);
    return v !== null && COLOUR.test(v) ? v : null;
  }
  var wrap = document.getElementById('wrap');
  var cap = document.getElementById('cap');

  var size = number('size');
  if (size !== null) { cap.style.fontSize = size + 'vh'; }
  var bottom = number('bottom');
  if (bottom !== null) { wrap.style.bottom = bottom + 'vh'; }
  var color = colour('color');
  if (color !== null) { cap.style.color = '#' + color; }

  var bg = params.get('bg');
  var bgColour = colour('bg');
  var bgOpacity = number('bgopacity');
  if (bg === 'none' || bg === '0') {
    cap.style.background = 'transparent';
    cap.style.padding = '0';
  } else if (bgColour !== null || bgOpacity !== null) {
    var hex = bgColour === null ? '000000' : bgColour;
    if (hex.length === 3) {
      hex = hex[0] + hex[0] + hex[1] + hex[1] + hex[2] + hex[2];
    }
    var alpha = bgOpacity === null ? 0.45 : Math.min(bgOpacity, 1);
    cap.style.background = 'rgba(' + parseInt(hex.substring(0, 2), 16) + ',' +
        parseInt(hex.substring(2, 4), 16) + ',' + parseInt(hex.substring(4, 6), 16) + ',' + alpha + ')';
  }

  var sample = params.get('text');
  if (sample) {
    cap.textContent = sample;
    cap.style.opacity = '1';
    return;
  }

  function hide() { cap.style.opacity = '0'; }
  function poll() {
    fetch('/caption?_=' + Date.now())
      .then(function (response) { return response.json(); })
      .then(function (data) {
        if (data && typeof data.text === 'string' && data.text !== '') {
          cap.textContent = data.text;
          cap.style.opacity = '1';
        } else {
          hide();
        }
      })
      .catch(hide);
  }
  setInterval(poll, 250);
  poll();
})();
</script>
</body>
</html>
)VANNOR";

const std::string_view OBS_PAGE{OBS_PAGE_TEXT, sizeof(OBS_PAGE_TEXT) - 1};

std::string overlay_page_for_language(std::string_view code) {
    static constexpr std::string_view POLL = "fetch('/caption?_='";
    std::string encoded;
    for (const char c : code) {
        const auto u = static_cast<unsigned char>(c);
        if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-') {
            encoded += c;
        } else {
            static constexpr char HEX[] = "0123456789ABCDEF";
            encoded += '%';
            encoded += HEX[u >> 4];
            encoded += HEX[u & 15];
        }
    }
    std::string page(OBS_PAGE);
    const auto at = page.find(POLL);
    if (at != std::string::npos) {
        page.replace(at, POLL.size(), "fetch('/caption?lang=" + encoded + "&_='");
    }
    return page;
}
