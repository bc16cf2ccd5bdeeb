// What the browser check pages share. A check page (plain HTML and script, served by the site
// under test) holds <pre id="result">, drives the site in frames and writes one line per check
// into it: "PASS <name>" or "FAIL <name>: <why>", then "DONE". The test reads the lines back
// through the browser's --dump-dom (tests/support/headless_browser.h).
const lines = [];
function check(ok, name, detail) {
  lines.push((ok ? 'PASS ' : 'FAIL ') + name + (ok ? '' : ': ' + detail));
  document.getElementById('result').textContent = lines.join('\n') + '\n';
}
function frame() {
  const f = document.createElement('iframe');
  document.body.appendChild(f);
  return f;
}
// The frame's next load that satisfies ready (after start() navigates it).
function load_until(f, start, ready) {
  return new Promise((resolve, reject) => {
    const timer = setTimeout(() => reject(new Error('no load of ' + f.src)), 20000);
    f.onload = () => {
      let ok = false;
      try { ok = ready(f.contentWindow); } catch (e) {}
      if (ok) { clearTimeout(timer); resolve(f.contentWindow); }
    };
    start();
  });
}
// Resolves once ready() holds, checking every 50 ms; rejects after 20 s.
function until(ready, what) {
  return new Promise((resolve, reject) => {
    const begun = Date.now();
    const poll = () => {
      let ok = false;
      try { ok = ready(); } catch (e) {}
      if (ok) resolve();
      else if (Date.now() - begun > 20000) reject(new Error('waited in vain for ' + what));
      else setTimeout(poll, 50);
    };
    poll();
  });
}
const at = path => w => w.location.pathname === path;
const body_text = w => w.document.documentElement.textContent;

// Runs the steps (async functions) in order, a step that throws noted as its failure, then
// writes DONE.
function run_steps(steps) {
  (async () => {
    for (const step of steps) {
      try { await step(); } catch (e) { check(false, step.name, String(e)); }
    }
  })().finally(() => {
    document.getElementById('result').textContent = lines.join('\n') + '\nDONE\n';
  });
}
