import type { LaunchFamily, LaunchKind } from '../../../api/launch';

export type LaunchSettingId = 'claude_code' | 'codex' | 'openai_compatible';

/** One block of ready-made settings: what it is for, an optional note, and the text to copy. */
export interface LaunchSetting {
  id: LaunchSettingId;
  /** Catalogue key of the note beside the block; none when the text speaks for itself. */
  noteKey?: string;
  text: string;
}

// The name Codex knows the gateway's route by; any word would do, this one says whose it is.
const CODEX_PROVIDER = 'zemko';
// Where an account of the member's own device keeps the local key while OPENAI_API_KEY holds the
// member's own: the terminal the host opens sets it under this name too.
const LOCAL_KEY_VARIABLE = 'ZEMKO_LOCAL_KEY';

/** A value for a POSIX shell: single quotes keep every character as it is. */
function shellWord(value: string): string {
  return `'${value.replace(/'/g, `'\\''`)}'`;
}

/** A TOML basic string, which JSON's string form is for the characters these values hold. */
function tomlString(value: string): string {
  return JSON.stringify(value);
}

function claudeCode(kind: LaunchKind, baseUrl: string, localKey: string): LaunchSetting {
  return {
    id: 'claude_code',
    // ANTHROPIC_AUTH_TOKEN is sent as a bearer token, which leaves x-api-key to the member's own key.
    noteKey: kind === 'LOCAL' ? 'ai.launch.note_own_key_anthropic' : undefined,
    text: [`export ANTHROPIC_BASE_URL=${shellWord(baseUrl)}`, `export ANTHROPIC_AUTH_TOKEN=${shellWord(localKey)}`].join('\n'),
  };
}

function codex(kind: LaunchKind, baseUrl: string): LaunchSetting {
  const lines = [
    `model_provider = ${tomlString(CODEX_PROVIDER)}`,
    '',
    `[model_providers.${CODEX_PROVIDER}]`,
    `name = ${tomlString('Zemko')}`,
    `base_url = ${tomlString(baseUrl)}`,
    `env_key = ${tomlString('OPENAI_API_KEY')}`,
    `wire_api = ${tomlString('responses')}`,
  ];
  // A local account's own key is the bearer token, so the local key travels in the other field.
  if (kind === 'LOCAL') lines.push(`env_http_headers = { ${tomlString('x-api-key')} = ${tomlString(LOCAL_KEY_VARIABLE)} }`);
  return { id: 'codex', noteKey: kind === 'LOCAL' ? 'ai.launch.note_codex_local' : 'ai.launch.note_codex_cloud', text: lines.join('\n') };
}

function openAiCompatible(kind: LaunchKind, baseUrl: string, localKey: string): LaunchSetting {
  const base = `export OPENAI_BASE_URL=${shellWord(baseUrl)}`;
  if (kind === 'LOCAL') {
    return { id: 'openai_compatible', noteKey: 'ai.launch.note_own_key_openai', text: [base, `export ${LOCAL_KEY_VARIABLE}=${shellWord(localKey)}`].join('\n') };
  }
  return { id: 'openai_compatible', text: [base, `export OPENAI_API_KEY=${shellWord(localKey)}`].join('\n') };
}

/** The settings that point the tools of an account's family at its route on the gateway. */
export function launchSettings(family: LaunchFamily, kind: LaunchKind, baseUrl: string, localKey: string): LaunchSetting[] {
  if (family === 'anthropic') return [claudeCode(kind, baseUrl, localKey)];
  return [codex(kind, baseUrl), openAiCompatible(kind, baseUrl, localKey)];
}
