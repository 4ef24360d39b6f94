// What the settings page's tests share: a whole Config as the back end
// sends it, the answers of a quiet back end, and opening the page with the
// form loaded.
import { openPage } from "../harness.mjs";

export const fullConfig = {
  polish_enabled: true,
  polish_mode: "pcs",
  polish_idle_unload_s: 2700,
  base_url: "https://api.example.test/v1",
  model: "deepseek-chat",
  disable_thinking: false,
  polish_profiles: [
    { trigger: "заметки, заметка", prompt: "  Коротко, пунктами.  " },
    { trigger: "Письмо", prompt: "Деловой стиль" },
  ],
  whisper_model_path: "",
  language: "en",
  hotkey: "Control+Shift+K",
  auto_paste: false,
  use_gpu: true,
  stream_asr: false,
  enter_finishes: false,
  esc_cancels: true,
  file_transcribe_button: false,
  api_key: "",
  skin: null,
  pill_design: null,
  pill_pos: { x: 10, y: 20 },
  update_endpoint: "",
  update_endpoints: [],
  last_update_notified: "",
};

export const installed = (o) => ({
  id: "ggml-small", version: 1, size: 574000000, installed_at: "2026-09-12T10:00:00Z",
  file_exists: true, is_active: false, is_loaded: false, ...o,
});

export const modelsStatus = (o = {}) => ({
  manual_path: null, manual_path_exists: false,
  installed: [installed({ version: 2, is_active: true, is_loaded: true }), installed({ version: 1 })],
  active: "ggml-small", active_version: 2,
  catalog: [], error: null, download: null,
  loaded_model: { id: "ggml-small", version: 2, path: "/m/ggml-small-v2.bin", source: "managed" },
  effective_source: "managed", ...o,
});

export function quietBackEnd(overrides = {}) {
  return {
    cmd_get_config: fullConfig,
    cmd_status: "○ готов",
    cmd_asr_loaded: false,
    cmd_autostart_get: false,
    cmd_has_api_key: false,
    cmd_pcs_status: { installed: true, dir: "/x/pcs" },
    cmd_models_status: modelsStatus(),
    cmd_list_models: ["deepseek-chat"],
    ...overrides,
  };
}

// Opens the settings page and waits until the settings are in the form.
export async function openSettings(answers = {}, options = {}) {
  const ui = await openPage("index.html", { answers: quietBackEnd(answers), viewport: { width: 760, height: 720 }, ...options });
  await ui.waitForCall("cmd_has_api_key");
  await ui.page.waitForFunction(() => document.getElementById("btn_hotkey").textContent !== "нажмите, затем зажмите сочетание");
  return ui;
}

// Script errors of the page; a helper script that another change brings
// (and that this branch may not have yet) is allowed to be missing.
export function scriptErrors(ui) {
  return ui.errors().filter((e) => !/Failed to load resource/.test(e));
}

export const text = (ui, selector) => ui.page.textContent(selector);
