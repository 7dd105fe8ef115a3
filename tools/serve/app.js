// SPDX-License-Identifier: Apache-2.0
// The live view's page: one tile per camera with its picture, histogram and numbers, and the camera's
// controls built from its feature list. Everything goes through the server's JSON API; nothing is fetched
// from elsewhere.
"use strict";

const STATS_PERIOD_MS = 500;
const RETRY_MS = 1000;
const MAX_PICTURE_WIDTH = 1024; // pictures are asked for at the tile's size, never wider than this
const WIDTH_STEP = 64; // tiles of about one size share one encoded picture on the server
const SLIDER_STEPS = 1000;
const LOG_SLIDER_RATIO = 100; // ranges wider than this get a logarithmic slider
const TOKEN_KEY = "orvane-token";

let token = "";
let displayRate = 10;
let readOnly = false;
const tiles = new Map(); // slot -> tile state

function takeToken() {
  const match = /(?:^#|&)token=([0-9a-f]+)/.exec(location.hash);
  if (match) {
    sessionStorage.setItem(TOKEN_KEY, match[1]);
    history.replaceState(null, "", location.pathname); // the token leaves the address bar
  }
  token = sessionStorage.getItem(TOKEN_KEY) || "";
}

// Beyond loopback every request but the page's own files carries the token, pictures too.
function tokenHeaders() {
  return token ? { "X-Orvane-Token": token } : {};
}

async function api(method, path, body) {
  const headers = tokenHeaders();
  const init = { method, headers };
  if (body !== undefined) {
    headers["Content-Type"] = "application/json";
    init.body = JSON.stringify(body);
  } else if (method !== "GET") {
    init.body = "";
  }
  const response = await fetch(path, init);
  const text = await response.text();
  let answer = null;
  try {
    answer = text ? JSON.parse(text) : null;
  } catch (e) {
    answer = null;
  }
  if (!response.ok) {
    const error = new Error(answer && answer.message ? answer.message : `${response.status} ${response.statusText}`);
    error.status = response.status;
    error.answer = answer;
    throw error;
  }
  return answer;
}

function sleep(ms) {
  return new Promise((resolve) => setTimeout(resolve, ms));
}

function showError(tile, error) {
  tile.element.querySelector(".error").textContent = error ? error.message : "";
}

function formatNumber(value) {
  if (typeof value !== "number") {
    return String(value);
  }
  return Math.abs(value) >= 1000 ? value.toFixed(0) : String(Math.round(value * 1000) / 1000);
}

// ---- pictures

function pictureWidth(tile) {
  const frame = tile.element.querySelector(".picture-frame");
  const wanted = Math.ceil((frame.clientWidth * (window.devicePixelRatio || 1)) / WIDTH_STEP) * WIDTH_STEP;
  return Math.max(WIDTH_STEP, Math.min(MAX_PICTURE_WIDTH, wanted));
}

function drawHistogram(tile, canvas) {
  const context = canvas.getContext("2d", { willReadFrequently: true });
  const pixels = context.getImageData(0, 0, canvas.width, canvas.height).data;
  const bins = new Uint32Array(256);
  let sum = 0;
  for (let i = 0; i < pixels.length; i += 4) {
    const luma = (pixels[i] * 77 + pixels[i + 1] * 150 + pixels[i + 2] * 29) >> 8;
    bins[luma] += 1;
    sum += luma;
  }
  const count = pixels.length / 4;
  const mean = count > 0 ? sum / count : 0;
  tile.element.dataset.mean = mean.toFixed(2);
  tile.element.querySelector(".mean").textContent = `mean ${mean.toFixed(1)}`;

  const histogram = tile.element.querySelector(".histogram");
  const draw = histogram.getContext("2d");
  draw.clearRect(0, 0, histogram.width, histogram.height);
  // Logarithmic counts: a black border's peak does not flatten the rest of the picture.
  const peak = Math.log1p(Math.max(1, ...bins));
  draw.fillStyle = "#5fb3ff";
  for (let i = 0; i < 256; i += 1) {
    const height = Math.round((Math.log1p(bins[i]) / peak) * histogram.height);
    draw.fillRect(i, histogram.height - height, 1, height);
  }
}

async function showPicture(tile) {
  const response = await fetch(`/api/cameras/${tile.slot}/frame.jpg?width=${pictureWidth(tile)}`, {
    headers: tokenHeaders(),
  });
  if (!response.ok) {
    throw new Error(response.status === 503 ? "no frame yet" : `picture: ${response.status}`);
  }
  const frameId = response.headers.get("X-Frame-Id");
  const bitmap = await createImageBitmap(await response.blob());
  const canvas = tile.element.querySelector(".picture");
  if (canvas.width !== bitmap.width || canvas.height !== bitmap.height) {
    canvas.width = bitmap.width;
    canvas.height = bitmap.height;
  }
  canvas.getContext("2d", { willReadFrequently: true }).drawImage(bitmap, 0, 0);
  bitmap.close();
  drawHistogram(tile, canvas);
  tile.element.dataset.pictureFrame = frameId;
  tile.element.dataset.pictures = String(Number(tile.element.dataset.pictures || 0) + 1);
}

// A picture whenever the camera has a new frame, at the display rate at most.
async function pictureLoop(tile) {
  const period = 1000 / displayRate;
  for (;;) {
    const started = performance.now();
    if (tile.frames !== tile.shownFrames) {
      const frames = tile.frames;
      try {
        await showPicture(tile);
        tile.shownFrames = frames;
      } catch (error) {
        await sleep(RETRY_MS);
        continue;
      }
    }
    await sleep(Math.max(0, period - (performance.now() - started)));
  }
}

// ---- numbers

function showStats(tile, camera) {
  const element = tile.element;
  tile.frames = camera.frames;
  tile.grabbing = camera.grabbing;
  element.dataset.frameId = String(camera.frame_id);
  element.dataset.frames = String(camera.frames);
  element.dataset.grabbing = String(camera.grabbing);
  element.querySelector(".size").textContent = camera.width ? `${camera.width}×${camera.height}` : "no frame yet";
  element.querySelector(".fps").textContent = `${camera.fps.toFixed(1)} fps`;
  element.querySelector(".frame-id").textContent = `frame ${camera.frame_id}`;
  element.querySelector(".lost").textContent = `lost ${camera.lost_frames}`;
  element.querySelector(".start-stop").textContent = camera.grabbing ? "Stop" : "Start";
}

async function statsLoop() {
  for (;;) {
    try {
      const cameras = await api("GET", "/api/cameras");
      for (const camera of cameras) {
        const tile = tiles.get(camera.slot);
        if (tile) {
          showStats(tile, camera);
        }
      }
      document.getElementById("notice").textContent = "";
    } catch (error) {
      document.getElementById("notice").textContent = `server: ${error.message}`;
    }
    await sleep(STATS_PERIOD_MS);
  }
}

// ---- controls, from the camera's feature list

function sliderMapping(feature) {
  const min = feature.min;
  const max = feature.max;
  const logarithmic = min > 0 && max / min > LOG_SLIDER_RATIO;
  const snap = (value) => {
    if (feature.increment > 0) {
      value = min + Math.round((value - min) / feature.increment) * feature.increment;
    }
    return Math.min(max, Math.max(min, value));
  };
  return {
    toValue(position) {
      const fraction = position / SLIDER_STEPS;
      return snap(logarithmic ? min * Math.pow(max / min, fraction) : min + (max - min) * fraction);
    },
    toPosition(value) {
      if (max <= min) {
        return 0;
      }
      const fraction = logarithmic ? Math.log(value / min) / Math.log(max / min) : (value - min) / (max - min);
      return Math.round(Math.min(1, Math.max(0, fraction)) * SLIDER_STEPS);
    },
  };
}

async function setFeature(tile, name, value) {
  try {
    const answer = await api("PUT", `/api/cameras/${tile.slot}/features/${encodeURIComponent(name)}`, { value });
    showError(tile, null);
    return answer;
  } catch (error) {
    showError(tile, error);
    return null;
  } finally {
    await loadFeatures(tile);
  }
}

function setupSlider(tile, input, output, feature) {
  const mapping = sliderMapping(feature);
  input.min = "0";
  input.max = String(SLIDER_STEPS);
  input.step = "1";
  input.disabled = !feature.writable;
  input.dataset.min = String(feature.min);
  input.dataset.max = String(feature.max);
  if (document.activeElement !== input && typeof feature.value === "number") {
    input.value = String(mapping.toPosition(feature.value));
    output.textContent = formatNumber(feature.value);
  }
  input.oninput = () => {
    output.textContent = formatNumber(mapping.toValue(Number(input.value)));
  };
  input.onchange = () => setFeature(tile, feature.name, mapping.toValue(Number(input.value)));
}

function setupSelect(tile, select, feature) {
  select.disabled = !feature.writable;
  const entries = feature.entries || [];
  if (select.dataset.entries !== entries.join(",")) {
    select.replaceChildren(...entries.map((entry) => new Option(entry, entry)));
    select.dataset.entries = entries.join(",");
  }
  select.value = feature.value;
  select.onchange = () => setFeature(tile, feature.name, select.value);
}

function setupRegionField(input, feature) {
  input.min = String(feature.min);
  input.max = String(feature.max);
  input.step = String(feature.increment > 0 ? feature.increment : 1);
  input.disabled = !feature.writable;
  if (document.activeElement !== input) {
    input.value = String(feature.value);
  }
  input.dataset.current = String(feature.value);
}

async function loadFeatures(tile) {
  const controls = tile.element.querySelector(".controls");
  let features;
  try {
    features = await api("GET", `/api/cameras/${tile.slot}/features`);
  } catch (error) {
    // A camera type without features (501) keeps start, stop and the snapshot.
    tile.element.querySelectorAll("[data-feature], .trigger, .apply-region").forEach((e) => {
      e.closest("label, .row, fieldset").hidden = true;
    });
    if (error.status !== 501) {
      showError(tile, error);
    }
    return;
  }
  const byName = new Map(features.map((feature) => [feature.name, feature]));
  controls.querySelectorAll("[data-feature]").forEach((element) => {
    const feature = byName.get(element.dataset.feature);
    const holder = element.closest("label");
    holder.hidden = !feature;
    if (!feature) {
      return;
    }
    if (element.tagName === "SELECT") {
      setupSelect(tile, element, feature);
    } else if (element.type === "range") {
      setupSlider(tile, element, element.parentElement.querySelector("output"), feature);
    } else {
      setupRegionField(element, feature);
    }
  });
  const region = controls.querySelector(".region");
  region.hidden = !byName.has("Width");
  const trigger = byName.get("TriggerMode");
  tile.element.querySelector(".trigger").disabled = !trigger || trigger.value !== "On";
}

// Sizes that shrink first, then the offsets, then sizes that grow: every step stays inside the sensor.
async function applyRegion(tile) {
  const fields = [...tile.element.querySelectorAll(".region-field")].filter((f) => !f.closest("label").hidden);
  const changed = fields.filter((f) => f.value !== f.dataset.current);
  const rank = (f) => {
    const isSize = f.dataset.feature === "Width" || f.dataset.feature === "Height";
    if (!isSize) {
      return 1;
    }
    return Number(f.value) < Number(f.dataset.current) ? 0 : 2;
  };
  changed.sort((a, b) => rank(a) - rank(b));
  for (const field of changed) {
    if (!(await setFeature(tile, field.dataset.feature, Number(field.value)))) {
      return;
    }
  }
}

async function snapshot(tile) {
  try {
    const response = await fetch(`/api/cameras/${tile.slot}/frame.png?download=1`, { headers: tokenHeaders() });
    if (!response.ok) {
      throw new Error(`snapshot: ${response.status}`);
    }
    const url = URL.createObjectURL(await response.blob());
    const link = document.createElement("a");
    link.href = url;
    link.download = `slot${tile.slot}_${tile.serial.replace(/[^A-Za-z0-9._-]/g, "_")}.png`;
    document.body.append(link);
    link.click();
    link.remove();
    setTimeout(() => URL.revokeObjectURL(url), 10000);
    showError(tile, null);
  } catch (error) {
    showError(tile, error);
  }
}

async function command(tile, what) {
  try {
    showStats(tile, await api("POST", `/api/cameras/${tile.slot}/${what}`));
    showError(tile, null);
  } catch (error) {
    showError(tile, error);
  }
  await loadFeatures(tile);
}

function makeTile(camera) {
  const element = document.getElementById("tile-template").content.firstElementChild.cloneNode(true);
  element.dataset.slot = String(camera.slot);
  element.querySelector(".title").textContent = `slot ${camera.slot} · ${camera.type} · ${camera.serial}`;
  const tile = { slot: camera.slot, serial: camera.serial, element, frames: -1, shownFrames: -2, grabbing: true };
  element.querySelector(".start-stop").onclick = () => command(tile, tile.grabbing ? "stop" : "start");
  element.querySelector(".trigger").onclick = () => command(tile, "trigger");
  element.querySelector(".apply-region").onclick = () => applyRegion(tile);
  element.querySelector(".snapshot").onclick = () => snapshot(tile);
  if (readOnly) {
    element.querySelectorAll(".controls > :not(:first-child), .start-stop").forEach((e) => {
      e.hidden = true;
    });
  }
  document.getElementById("tiles").append(element);
  tiles.set(camera.slot, tile);
  showStats(tile, camera);
  return tile;
}

async function start() {
  takeToken();
  try {
    const server = await api("GET", "/api/server");
    displayRate = server.display_rate;
    readOnly = server.read_only;
    document.getElementById("server").textContent =
      server.version + (readOnly ? " · read-only" : "") + (server.token_required && !token ? " · no access token" : "");
    const cameras = await api("GET", "/api/cameras");
    for (const camera of cameras) {
      const tile = makeTile(camera);
      if (!readOnly) {
        loadFeatures(tile);
      }
      pictureLoop(tile);
    }
    document.body.dataset.ready = "true";
    statsLoop();
  } catch (error) {
    document.getElementById("notice").textContent = `server: ${error.message}`;
  }
}

start();
