// The card's own style sheet, added to the page once (the pages allow inline styles, not scripts).
// The paper's grid is a 2x PNG tile the engine rasterises once; two gradients were redrawn for
// every frame of a video export and made it several times slower. The head always keeps the room
// of one heading line and one line under it, so the drawing never moves with a step's texts.
export const CARD_CSS = `
.nb-root{position:absolute;left:var(--nb-margin,26px);top:var(--nb-margin,26px);font-family:'TW Hand','Kalam',cursive;color:#2E2C28;
  -webkit-font-smoothing:antialiased;user-select:none}
.nb-card{position:relative;background-color:#F8F5EC;border-radius:14px;overflow:hidden;
  box-shadow:0 1px 2px rgba(60,50,30,.18),0 8px 26px rgba(60,50,30,.22);
  background-image:url(data:image/png;base64,iVBORw0KGgoAAAANSUhEUgAAACwAAAAsCAYAAAAehFoBAAAATElEQVR42u3OsQkAIBAEwWvFRqzLSizH2uQDY+OHOVi4cJImW/uMKsDAwMDAwMDAwMDAwMDAwMDAwMDAwMDAwMDAwMBf8DsNmlU78AW4J0vA6RtWTwAAAABJRU5ErkJggg==);
  background-size:22px 22px;transition:opacity .2s}
.nb-root[hidden]{display:none}
.nb-strip{display:flex;align-items:center;height:var(--nb-strip,30px);padding:0 0 0 10px;border-bottom:1.5px dashed rgba(143,138,127,.45);
  background:rgba(248,245,236,.92)}
.nb-left{flex:none;display:flex;align-items:center}
.nb-title{flex:1;min-width:0;text-align:center;font-size:15.5px;color:#87827A;white-space:nowrap;overflow:hidden;text-overflow:ellipsis;padding:0 8px}
.nb-tools{flex:none;width:151px;display:flex;justify-content:flex-end;align-items:center;gap:1px;padding-right:4px;box-sizing:border-box}
.nb-tool{position:relative;width:28px;height:26px;border:0;border-radius:7px;background:transparent;color:#5A5750;cursor:pointer;padding:0;
  display:grid;place-items:center}
.nb-tool:hover:not(:disabled){background:rgba(46,44,40,.08)}
.nb-tool:disabled{opacity:.35;cursor:default}
.nb-tool svg{width:17px;height:17px;fill:none;stroke:currentColor;stroke-width:1.6;stroke-linecap:round;stroke-linejoin:round}
.nb-tool[data-state=saved]{color:#2F7B46}
.nb-tool[data-state=saving] svg{animation:nb-pulse 1s ease-in-out infinite}
.nb-ring{position:absolute;inset:1px;pointer-events:none}
.nb-question{padding:8px 18px 0;font-size:15.5px;color:#87827A;white-space:nowrap;overflow:hidden;text-overflow:ellipsis}
.nb-head{padding:2px 18px 0;height:50px;overflow:hidden}
.nb-heading,.nb-sub{white-space:nowrap;overflow:hidden;text-overflow:ellipsis}
.nb-heading{font-size:25px;font-weight:700;line-height:30px}
.nb-sub{font-size:15.5px;color:#87827A;line-height:20px}
.nb-sheet{display:block;margin:2px auto 0;overflow:visible}
.nb-body{padding:4px 22px 10px;font-size:19px;line-height:1.45;overflow:auto;user-select:text}
.nb-say{padding:4px 18px 0;min-height:52px;font-size:19px;line-height:1.3}
.nb-nav{display:flex;align-items:center;gap:6px;padding:6px 12px 10px}
.nb-nav .nb-tool{width:26px;height:24px}
.nb-dots{display:flex;gap:5px;flex:1;justify-content:center}
.nb-dot{width:8px;height:8px;border-radius:50%;border:1.4px solid #8F8A7F;box-sizing:border-box;cursor:pointer}
.nb-dot[data-on]{background:#2E2C28;border-color:#2E2C28}
.nb-count{font-size:15.5px;color:#87827A;min-width:40px;text-align:right}
.nb-foot{display:none;position:absolute;right:14px;bottom:8px;font-size:13px;color:#B5B0A5}
.nb-wait,.nb-fail{display:none;padding:16px 18px 22px;font-size:19px}
.nb-wait[data-on],.nb-fail[data-on]{display:block}
.nb-wait::after{content:'';display:inline-block;width:1.2em;text-align:left;animation:nb-dots 1.2s steps(4) infinite}
.nb-fail{color:#B9473A}
.nb-fail button,.nb-toast button,.nb-follow button{font:inherit;font-size:15.5px;border:1.5px solid currentColor;border-radius:8px;background:transparent;
  color:inherit;padding:1px 10px;margin-left:10px;cursor:pointer}
.nb-layer{position:absolute;left:0;right:0;top:var(--nb-strip,30px);bottom:0;display:none}
.nb-layer[data-on]{display:block}
.nb-follow{display:none;margin-top:8px;gap:6px}
.nb-follow[data-on]{display:flex}
.nb-follow input{flex:1;font:inherit;font-size:17px;padding:5px 12px;border-radius:10px;border:1.5px solid #B5B0A5;background:#FBF9F3;color:#2E2C28;outline:none}
.nb-follow input:focus{border-color:#4A80D2}
.nb-toast{position:absolute;left:50%;bottom:10px;transform:translateX(-50%);display:none;align-items:center;max-width:86%;padding:6px 14px;
  border-radius:10px;background:#2E2C28;color:#F8F5EC;font-size:15.5px;box-shadow:0 4px 14px rgba(0,0,0,.25);white-space:nowrap}
.nb-toast[data-on]{display:flex}
.nb-toast-text{min-width:0;overflow:hidden;text-overflow:ellipsis}
.nb-toast button{flex:none}
.nb-toast[data-error]{background:#B9473A}
.nb-menu{position:absolute;right:6px;top:calc(var(--nb-strip,30px) + 2px);display:none;flex-direction:column;background:#FBF9F3;border-radius:10px;
  box-shadow:0 6px 20px rgba(0,0,0,.22);padding:4px;z-index:5}
.nb-menu[data-on]{display:flex}
.nb-menu button{font:inherit;font-size:15.5px;text-align:left;border:0;background:transparent;padding:4px 12px;border-radius:7px;cursor:pointer;color:#2E2C28}
.nb-menu button:hover{background:rgba(46,44,40,.08)}
.nb-words b{font-weight:700}
.nb-words code{font-family:ui-monospace,monospace;font-size:.82em;background:rgba(46,44,40,.07);padding:0 3px;border-radius:4px}
.nb-words .nb-mark{background:linear-gradient(transparent 12%,rgba(125,187,255,.42) 12%,rgba(125,187,255,.42) 88%,transparent 88%);border-radius:4px}
.nb-words ol{margin:8px 0;padding-left:0;list-style:none}
.nb-words li{margin:6px 0;display:flex;gap:8px}
.nb-words li .nb-num{flex:none;width:1.4em;height:1.4em;border-radius:50%;border:1.6px solid #4A80D2;color:#2F62AE;display:grid;place-items:center;font-size:15px;font-weight:700;margin-top:2px}
.nb-words pre{font-family:ui-monospace,monospace;font-size:14px;background:rgba(46,44,40,.06);padding:8px 10px;border-radius:8px;white-space:pre-wrap;margin:8px 0}
.nb-words .nb-draft{white-space:pre-wrap;background:#fff;border:1.5px solid #E3DFD6;border-radius:10px;padding:8px 12px;margin:8px 0}
.nb-words p{margin:6px 0}
.nb-words .nb-draw{font:inherit;font-size:15.5px;border:1.5px solid #4A80D2;color:#2F62AE;border-radius:8px;background:transparent;padding:1px 12px;cursor:pointer;margin-top:6px}
.nb-export .nb-root{left:0;top:0}
.nb-export .nb-card{border-radius:0;box-shadow:none;transition:none}
.nb-export .nb-tools,.nb-export .nb-left,.nb-export .nb-nav .nb-tool,.nb-export .nb-dots,.nb-export .nb-wait,.nb-export .nb-fail,
.nb-export .nb-follow,.nb-export .nb-toast,.nb-export .nb-menu,.nb-export .nb-layer,.nb-export .nb-draw{display:none!important}
.nb-export .nb-foot{display:block}
.nb-export.nb-nofoot .nb-foot{display:none}
.nb-still *{animation:none!important;transition:none!important}
@keyframes nb-pulse{50%{opacity:.35}}
@keyframes nb-dots{0%{content:''}25%{content:'.'}50%{content:'..'}75%{content:'...'}}
`;
