// The page and the bridge script that the stage's scheme serves from the program itself.
#include "src/card/stage.h"

namespace tw {

// The two script addresses are relative to the stage's own, so both requests come back to
// `serve_stage_scheme`, which knows them as "hq-before.js" and "tidewick-hq.js"; renaming one here
// needs the same change there. The view points at a string literal and stays valid for the whole
// run of the program.
std::string_view stage_page_html() {
  // Plain script elements run in document order, so the bridge's `__twhqNative` and `__twhqCall`
  // exist before the engine's first line; async or defer on either could break that order. The
  // style can stand inline because the policy allows inline styles, while an inline script would
  // be refused. The transparent background lets the screen show through wherever the scene draws
  // nothing, and the hidden overflow keeps scroll bars away.
  return R"(<!DOCTYPE html>
<html lang="en">
<head>
<meta charset="utf-8">
<title>tidewick 3D</title>
<style>html,body{margin:0;height:100%;background:transparent;overflow:hidden}</style>
</head>
<body>
<div id="stage"></div>
<script src="hq-before.js"></script>
<script src="tidewick-hq.js"></script>
</body>
</html>
)";
}

// Runs before the engine. The only way out of the page is the shell's "post" channel, which
// the app hears as `hq_event` from the stage window whatever the message says.
std::string_view stage_bridge_script() {
  // `__twhqCall` runs only "picture" and the names in `calls`, and turns an exception into a
  // `thrown` value, so a failing call still sends its reply. Both globals are locked against
  // replacement by later scripts. `picture` shrinks to 640 pixels wide: a 1280 × 720 card has k =
  // 0.5 and gives 640 × 360. The canvas is drawn at output size first; only then does g.scale(k,
  // k) apply, as lines, dots and labels are measured in page pixels. `dragging` pairs the drag
  // messages, and a blur ends a drag whose release the page never sees.
  return R"JS((function () {
  'use strict';
  var handlers = window.webkit && window.webkit.messageHandlers;
  var channel = handlers && handlers.post;
  var post = channel ? channel.postMessage.bind(channel) : null;
  function send(m) {
    try {
      if (post) post(m);
    } catch (e) {}
  }
  Object.defineProperty(window, '__twhqNative', {
    value: Object.freeze({ postMessage: send }),
    writable: false,
    configurable: false,
  });

  var calls = ['prepare', 'prepared', 'run', 'reset', 'next', 'prev', 'goto', 'alive', 'clear', 'info', 'size'];

  function seen(el, card) {
    for (var e = el; e && e !== card; e = e.parentElement) {
      var s = getComputedStyle(e);
      if (s.display === 'none' || s.visibility === 'hidden' || parseFloat(s.opacity) < 0.05) return false;
    }
    return true;
  }
  function opacityOf(s) {
    var o = parseFloat(s.opacity);
    return isNaN(o) ? 1 : o;
  }
  function picture() {
    var card = document.querySelector('.twq .tw-back');
    var gl = card && card.querySelector('canvas');
    if (!gl) return { none: card ? 'no canvas on the card' : 'no 3D card' };
    var r = card.getBoundingClientRect();
    if (r.width < 8 || r.height < 8)
      return { none: 'the card is ' + Math.round(r.width) + 'x' + Math.round(r.height) };
    var k = Math.min(1, 640 / r.width);
    var out = document.createElement('canvas');
    out.width = Math.max(1, Math.round(r.width * k));
    out.height = Math.max(1, Math.round(r.height * k));
    var g = out.getContext('2d');
    g.fillStyle = '#161618';
    g.fillRect(0, 0, out.width, out.height);
    g.drawImage(gl, 0, 0, out.width, out.height);
    g.scale(k, k);
    var lines = document.querySelectorAll('.twq-ann line');
    for (var i = 0; i < lines.length; i++) {
      var l = lines[i];
      if (!seen(l, card)) continue;
      var ls = getComputedStyle(l);
      var stroke = ls.stroke && ls.stroke !== 'none' ? ls.stroke : 'rgba(242,242,244,0.7)';
      var w = parseFloat(ls.strokeWidth);
      g.strokeStyle = stroke;
      g.lineWidth = !w ? 1 : w;
      g.globalAlpha = opacityOf(ls);
      g.beginPath();
      g.moveTo(l.x1.baseVal.value, l.y1.baseVal.value);
      g.lineTo(l.x2.baseVal.value, l.y2.baseVal.value);
      g.stroke();
    }
    var dots = document.querySelectorAll('.twq-ann circle');
    for (var j = 0; j < dots.length; j++) {
      var c = dots[j];
      if (!seen(c, card)) continue;
      var cs = getComputedStyle(c);
      g.fillStyle = cs.fill && cs.fill !== 'none' ? cs.fill : '#F2F2F4';
      g.globalAlpha = opacityOf(cs);
      g.beginPath();
      g.arc(c.cx.baseVal.value, c.cy.baseVal.value, Math.max(0.5, c.r.baseVal.value), 0, Math.PI * 2);
      g.fill();
    }
    g.globalAlpha = 1;
    var labels = document.querySelectorAll('.twq-lab');
    for (var n = 0; n < labels.length; n++) {
      var lab = labels[n];
      if (!seen(lab, card)) continue;
      var b = lab.getBoundingClientRect();
      var x = b.left - r.left, y = b.top - r.top;
      var st = getComputedStyle(lab);
      var radius = parseFloat(st.borderTopLeftRadius) || 0;
      g.beginPath();
      if (g.roundRect) g.roundRect(x, y, b.width, b.height, radius);
      else g.rect(x, y, b.width, b.height);
      g.fillStyle = st.backgroundColor;
      g.fill();
      var bw = parseFloat(st.borderTopWidth) || 0;
      if (bw > 0) {
        g.strokeStyle = st.borderTopColor;
        g.lineWidth = bw;
        g.stroke();
      }
      g.save();
      g.beginPath();
      g.rect(x, y, b.width, b.height);
      g.clip();
      g.font = st.font || [st.fontWeight, st.fontSize, st.fontFamily].join(' ');
      g.fillStyle = st.color;
      g.textBaseline = 'middle';
      g.fillText(lab.textContent.trim(), x + (parseFloat(st.paddingLeft) || 0) + (parseFloat(st.borderLeftWidth) || 0), y + b.height / 2);
      g.restore();
    }
    return out.toDataURL('image/jpeg', 0.84);
  }

  Object.defineProperty(window, '__twhqCall', {
    value: function (id, fn, args) {
      var value = null;
      try {
        if (fn === 'picture') value = picture();
        else if (calls.indexOf(fn) >= 0 && window.twhq)
          value = window.twhq[fn].apply(window.twhq, Array.isArray(args) ? args : []);
      } catch (e) {
        value = { thrown: String(e && e.message !== undefined ? e.message : e).slice(0, 300) };
      }
      if (value === undefined) value = null;
      send({ type: 'reply', id: id, value: value });
    },
    writable: false,
    configurable: false,
  });

  var dragging = false;
  function up() {
    if (dragging) {
      dragging = false;
      send({ type: 'drag', on: false });
    }
  }
  window.addEventListener('pointerdown', function () {
    if (!dragging) {
      dragging = true;
      send({ type: 'drag', on: true });
    }
  }, true);
  window.addEventListener('pointerup', up, true);
  window.addEventListener('pointercancel', up, true);
  window.addEventListener('blur', up);
})();
)JS";
}

}  // namespace tw
