// The agent's local page: reads /status, /history and /logs every few
// seconds and shows them; Stop and Start post to /stop and /start.
//
// Everything shown that comes from outside the page (job ids, error bodies,
// settings, the log) is set as text (textContent, SVG text nodes), never as
// markup: a job service or a log line can put any characters there.
"use strict";

(function () {
  const REFRESH_MS = 4000;
  const LOG_LINES = 200;
  const SHOWN_ERROR_CHARS = 300;
  const DAY_MS = 24 * 60 * 60 * 1000;
  const BINS = 144; // ten minutes each
  const BIN_MS = DAY_MS / BINS;
  const SVG_NS = "http://www.w3.org/2000/svg";
  // The chart's drawing area, in the SVG's own units (see its viewBox).
  const CHART = { width: 1440, top: 0, height: 200 };
  // Exchanges in a bin that fill it: one every ten seconds.
  const FULL_BIN = 60;
  // The chart's groups of outcomes, bottom up, and what they are called.
  const GROUPS = [
    { key: "job", one: "job", many: "jobs" },
    { key: "no_job", one: "without a job", many: "without a job" },
    { key: "canceled", one: "stopped while waiting", many: "stopped while waiting" },
    { key: "failed", one: "failed", many: "failed" },
  ];
  const FAILED = new Set(["http_error", "transport_error", "config_error"]);

  const byId = (id) => document.getElementById(id);
  // The key with which the agent takes Stop and Start from this page: given
  // only to a page the user opened afresh, kept in this script's memory
  // alone (any page of the origin could read storage or the DOM), empty
  // when the agent gave none.
  const pageKey = (() => {
    const meta = document.querySelector('meta[name="page-key"]');
    const key = meta ? meta.content : "";
    if (meta) meta.remove();
    return key;
  })();
  let timer = 0;
  let busy = false;
  let again = false; // asked for while a refresh was under way
  let shownLog = null;
  let refreshes = 0;

  function groupOf(outcome) {
    return FAILED.has(outcome) ? "failed" : outcome;
  }

  function setText(id, text) {
    const el = byId(id);
    if (el.textContent !== text) el.textContent = text;
  }

  // "12 s", "5 min", "3 h 20 min", "2 d 4 h".
  function span(ms) {
    const s = Math.max(0, Math.round(ms / 1000));
    if (s < 60) return s + " s";
    const min = Math.floor(s / 60);
    if (min < 60) return min + " min";
    const h = Math.floor(min / 60);
    if (h < 48) return h + " h" + (min % 60 ? " " + (min % 60) + " min" : "");
    return Math.floor(h / 24) + " d" + (h % 24 ? " " + (h % 24) + " h" : "");
  }

  function clock(ms) {
    return new Date(ms).toLocaleTimeString([], { hour: "2-digit", minute: "2-digit" });
  }

  function dateTime(text) {
    const ms = Date.parse(text);
    if (Number.isNaN(ms)) return text;
    return new Date(ms).toLocaleString();
  }

  function shorten(text, limit) {
    return text.length > limit ? text.slice(0, limit) + "\u2026" : text;
  }

  // The base URL with any password in it masked; the agent masks it too.
  function maskURL(url) {
    const scheme = url.indexOf("://");
    const from = scheme < 0 ? 0 : scheme + 3;
    let end = url.length;
    for (const c of ["/", "?", "#"]) {
      const at = url.indexOf(c, from);
      if (at >= 0 && at < end) end = at;
    }
    const at = url.lastIndexOf("@", end);
    if (at < from) return url;
    const userinfo = url.slice(from, at);
    const colon = userinfo.indexOf(":");
    if (colon < 0) return url;
    return url.slice(0, from) + userinfo.slice(0, colon) + ":****" + url.slice(at);
  }

  // The one line that says whether the node works.
  function stateLine(status, entries, now) {
    if (!status.running) return { kind: "stopped", text: "Stopped: not asking for jobs" };
    // The service asked the node to come back later (Retry-After): that is
    // no failure of the node's.
    const next = status.next_poll;
    if (next && next.asked_by_service && Date.parse(next.at) > now) {
      const until = new Date(Date.parse(next.at)).toLocaleTimeString([], { hour: "2-digit", minute: "2-digit" });
      return { kind: "waiting", text: "Asked by the job service to wait until " + until };
    }
    // An exchange cut short by a stop says nothing about the job service.
    const told = entries.filter((e) => e.outcome !== "canceled");
    const last = told[told.length - 1];
    if (!last) return { kind: "starting", text: "Starting: asking the job service for work" };
    const lastTime = Date.parse(last.time);
    if (!FAILED.has(last.outcome)) {
      const job = [...told].reverse().find((e) => e.outcome === "job");
      if (job) return { kind: "working", text: "Working: last job " + span(now - Date.parse(job.time)) + " ago" };
      return {
        kind: "working",
        text: "Working: no job offered in 24 h, last asked " + span(now - lastTime) + " ago",
      };
    }
    // The run of failures up to now: since when it lasts.
    let since = lastTime;
    for (let i = told.length - 1; i >= 0 && FAILED.has(told[i].outcome); i--) {
      since = Date.parse(told[i].time);
    }
    const error = shorten(status.last_err || last.outcome.replace("_", " "), SHOWN_ERROR_CHARS);
    if (last.outcome === "config_error") {
      return { kind: "failing", text: "Not polling for " + span(now - since) + ": the settings do not work: " + error };
    }
    return { kind: "failing", text: "Not reaching the job service for " + span(now - since) + ": " + error };
  }

  function svg(name, attributes) {
    const el = document.createElementNS(SVG_NS, name);
    for (const [key, value] of Object.entries(attributes || {})) el.setAttribute(key, String(value));
    return el;
  }

  function drawChart(entries, now) {
    const start = now - DAY_MS;
    const bins = Array.from({ length: BINS }, () => ({ job: 0, no_job: 0, canceled: 0, failed: 0 }));
    const totals = { job: 0, no_job: 0, canceled: 0, failed: 0 };
    for (const e of entries) {
      const i = Math.floor((Date.parse(e.time) - start) / BIN_MS);
      const group = groupOf(e.outcome);
      if (i < 0 || !(group in totals)) continue;
      bins[Math.min(i, BINS - 1)][group]++;
      totals[group]++;
    }
    let most = FULL_BIN;
    for (const b of bins) most = Math.max(most, b.job + b.no_job + b.canceled + b.failed);

    const chart = byId("chart");
    const parts = [];
    parts.push(svg("rect", { class: "plot", x: 0, y: CHART.top, width: CHART.width, height: CHART.height }));
    for (let h = 6; h < 24; h += 6) {
      const x = (h / 24) * CHART.width;
      parts.push(svg("line", { class: "grid", x1: x, x2: x, y1: CHART.top, y2: CHART.top + CHART.height }));
    }
    // The times below the chart are HTML, so that they keep their size
    // however the chart is stretched.
    const times = [];
    for (let h = 0; h <= 24; h += 6) {
      const label = document.createElement("span");
      label.textContent = h === 24 ? "now" : clock(start + h * 60 * 60 * 1000);
      times.push(label);
    }
    byId("chart-times").replaceChildren(...times);
    const slot = CHART.width / BINS;
    bins.forEach((bin, i) => {
      let bottom = CHART.top + CHART.height;
      for (const g of GROUPS) {
        const n = bin[g.key];
        if (!n) continue;
        // A single failure among sixty still shows.
        const h = Math.max(6, (n / most) * CHART.height);
        const bar = svg("rect", {
          class: "bar " + g.key,
          x: i * slot + 1,
          y: bottom - h,
          width: slot - 2,
          height: h,
          "data-outcome": g.key,
          "data-count": n,
        });
        const tip = svg("title");
        const from = start + i * BIN_MS;
        tip.textContent = clock(from) + "\u2013" + clock(from + BIN_MS) + ": " + n + " " + (n === 1 ? g.one : g.many);
        bar.appendChild(tip);
        parts.push(bar);
        bottom -= h;
      }
    });
    chart.replaceChildren(...parts);

    const counted = GROUPS.filter((g) => totals[g.key]).map((g) => totals[g.key] + " " + (totals[g.key] === 1 ? g.one : g.many));
    const all = totals.job + totals.no_job + totals.canceled + totals.failed;
    setText(
      "chart-summary",
      all === 0
        ? "No exchange with the job service in the last 24 hours (the history starts afresh when the agent restarts)."
        : "In the last 24 hours, " + all + " exchanges: " + counted.join(", ") + ".",
    );
  }

  // What is wrong, and what to do, below the state line: the reason and its
  // line as the agent words them.
  function showProblem(problem) {
    const el = byId("problem");
    el.hidden = !problem;
    if (!problem) return;
    el.dataset.reason = problem.reason;
    el.dataset.warning = String(problem.warning);
    setText("problem", (problem.warning ? "Warning" : "Why") + " (" + problem.reason + "): " + problem.line);
  }

  function showStatus(status) {
    const cfg = status.config || {};
    const hw = status.hw || { cpu: {}, gpu: {} };
    setText("last-job", status.last_job || "none yet");
    setText("last-error", status.last_err ? shorten(status.last_err, SHOWN_ERROR_CHARS) : "none");
    setText("last-poll", status.last_poll ? dateTime(status.last_poll) + (status.last_http ? " (http " + status.last_http + ")" : "") : "not yet");
    setText("node-id", status.node_id || "not set");
    setText("payout", cfg.payout_address || "not set");
    setText("cpu-share", cfg.cpu && typeof cfg.cpu.cap === "number" ? Math.round(cfg.cpu.cap * 100) + " %" : "unknown");
    const gpu = cfg.gpu || {};
    setText("gpu", gpu.enabled ? "used" + (gpu.model && gpu.model !== "unknown" ? ": " + gpu.model : "") : "not used");
    setText("base-url", cfg.api && cfg.api.base_url ? maskURL(cfg.api.base_url) : "the default");
    setText("started", status.running ? dateTime(status.started_at) : "stopped");
    setText("hw-platform", hw.platform || status.platform || "unknown");
    setText("hw-cpus", String(hw.cpu.cores ?? "unknown"));
    setText(
      "hw-gpu",
      hw.gpu.present ? [hw.gpu.vendor, hw.gpu.model].filter(Boolean).join(" ") + (hw.gpu.vram_mb ? ", " + hw.gpu.vram_mb + " MB" : "") : "none",
    );
    byId("stop").disabled = !status.running;
    byId("start").disabled = status.running;
  }

  function showLog(text) {
    if (text === shownLog) return;
    shownLog = text;
    const lines = text.split("\n");
    if (lines[lines.length - 1] === "") lines.pop();
    const tail = lines.slice(-LOG_LINES);
    const log = byId("log");
    const atEnd = log.scrollTop + log.clientHeight >= log.scrollHeight - 4;
    log.textContent = tail.length ? tail.join("\n") : "(empty)";
    if (atEnd) log.scrollTop = log.scrollHeight;
  }

  async function get(path, as) {
    const reply = await fetch(path, { cache: "no-store" });
    if (!reply.ok) throw new Error(path + ": http " + reply.status);
    return as === "json" ? reply.json() : reply.text();
  }

  function schedule(delay) {
    clearTimeout(timer);
    timer = setTimeout(refresh, delay);
  }

  async function refresh() {
    if (busy) {
      again = true;
      return;
    }
    busy = true;
    again = false;
    try {
      const [status, history, log] = await Promise.all([get("/status", "json"), get("/history", "json"), get("/logs", "text")]);
      const now = Date.now();
      const entries = Array.isArray(history.entries) ? history.entries : [];
      showStatus(status);
      const state = stateLine(status, entries, now);
      byId("state").dataset.kind = state.kind;
      setText("state", state.text);
      showProblem(status.problem);
      drawChart(entries, now);
      showLog(log);
      setText("updated", "Updated at " + new Date(now).toLocaleTimeString() + "; refreshed every " + REFRESH_MS / 1000 + " s.");
    } catch (err) {
      byId("state").dataset.kind = "unreachable";
      showProblem(null);
      setText("state", "Cannot read the agent: " + (err && err.message ? err.message : String(err)));
    } finally {
      busy = false;
      document.body.dataset.refreshes = String(++refreshes);
      schedule(again ? 0 : REFRESH_MS);
    }
  }

  async function command(path) {
    const buttons = [byId("stop"), byId("start")];
    for (const b of buttons) b.disabled = true;
    setText("action", "");
    try {
      if (!pageKey) {
        byId("browser-hint").hidden = false;
        setText("action", "Not from this page.");
        return;
      }
      const reply = await fetch(path, { method: "POST", cache: "no-store", headers: { "Corbastrine-Page-Key": pageKey } });
      // A refusal of the account says only "forbidden"; one of the page
      // (a key of an earlier run of the agent) says more.
      const refusal = reply.status === 403 ? await reply.text() : "";
      if (reply.status === 403 && refusal !== "forbidden") {
        byId("browser-hint").hidden = false;
        setText("action", "Not from this page.");
      } else if (reply.status === 403) {
        byId("hint").hidden = false;
        setText("action", "Refused for this account.");
      } else if (!reply.ok) {
        setText("action", path.slice(1) + " failed: http " + reply.status);
      } else {
        byId("hint").hidden = true;
      }
    } catch (err) {
      setText("action", path.slice(1) + " failed: " + (err && err.message ? err.message : String(err)));
    } finally {
      for (const b of buttons) b.disabled = false;
      schedule(0);
    }
  }

  byId("stop").addEventListener("click", () => command("/stop"));
  byId("start").addEventListener("click", () => command("/start"));
  refresh();
})();

// The "Check the connection" button: asks the agent for its connection check
// (/doctor, shared between everyone who asks within 10 s) and shows each
// layer, ok or what is wrong and what to do, as text.
(function () {
  const byId = (id) => document.getElementById(id);
  const RESULT_WORDS = { ok: "ok", failed: "failed", skipped: "not checked" };

  function show(check) {
    const list = byId("check-layers");
    list.replaceChildren();
    const layers = check && typeof check.layers === "object" && check.layers ? check.layers : {};
    for (const [name, layer] of Object.entries(layers)) {
      if (!layer || typeof layer !== "object") continue;
      const result = String(layer.result || "");
      const dt = document.createElement("dt");
      dt.dataset.result = result;
      dt.dataset.layer = name;
      dt.textContent = name + ": " + (RESULT_WORDS[result] || result);
      const dd = document.createElement("dd");
      dd.dataset.layer = name;
      dd.textContent = String(layer.detail || "");
      if (layer.said) {
        const said = document.createElement("span");
        said.className = "fix note";
        said.textContent = "The node recorded: " + String(layer.said);
        dd.append(said);
      }
      if (layer.fix) {
        const fix = document.createElement("span");
        fix.className = "fix";
        fix.textContent = "What to do: " + String(layer.fix);
        dd.append(fix);
      }
      list.append(dt, dd);
    }
    list.hidden = false;
    const at = check && check.checked_at ? " (checked at " + new Date(String(check.checked_at)).toLocaleTimeString() + ")" : "";
    byId("check-note").textContent =
      (check && typeof check.failed === "string" ? "The first failure: " + check.failed : "Every layer passed") + at + ".";
  }

  async function check() {
    const button = byId("check");
    button.disabled = true;
    byId("check-note").textContent = "Checking; this takes up to a poll's time…";
    try {
      const reply = await fetch("/doctor", { cache: "no-store" });
      if (!reply.ok) throw new Error("http " + reply.status);
      show(await reply.json());
    } catch (err) {
      byId("check-note").textContent = "The check could not be had: " + (err && err.message ? err.message : String(err));
    } finally {
      button.disabled = false;
    }
  }

  byId("check").addEventListener("click", check);
})();
