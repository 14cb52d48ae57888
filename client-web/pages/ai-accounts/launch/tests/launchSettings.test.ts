import { describe, expect, it } from 'vitest';
import { launchSettings } from '../launchSettings';

const KEY = 'zlk_0123';
const ANTHROPIC = 'http://127.0.0.1:5317/accounts/7/anthropic';
const OPENAI = 'http://127.0.0.1:5317/accounts/7/openai/v1';

const codexConfig = (extra: string[] = []) =>
  [
    'model_provider = "zemko"',
    '',
    '[model_providers.zemko]',
    'name = "Zemko"',
    `base_url = "${OPENAI}"`,
    'env_key = "OPENAI_API_KEY"',
    'wire_api = "responses"',
    ...extra,
  ].join('\n');

describe('ready-made launch settings', () => {
  it.each([
    {
      name: 'a team Claude account: Claude Code with the local key as its token',
      family: 'anthropic' as const,
      kind: 'CLOUD_SYNC' as const,
      baseUrl: ANTHROPIC,
      settings: [{ id: 'claude_code', noteKey: undefined, text: `export ANTHROPIC_BASE_URL='${ANTHROPIC}'\nexport ANTHROPIC_AUTH_TOKEN='${KEY}'` }],
    },
    {
      name: 'a Claude account of this device: the same, and where the own key stays',
      family: 'anthropic' as const,
      kind: 'LOCAL' as const,
      baseUrl: ANTHROPIC,
      settings: [
        { id: 'claude_code', noteKey: 'ai.launch.note_own_key_anthropic', text: `export ANTHROPIC_BASE_URL='${ANTHROPIC}'\nexport ANTHROPIC_AUTH_TOKEN='${KEY}'` },
      ],
    },
    {
      name: 'a team OpenAI-family account: a Codex provider and the generic pair with the local key',
      family: 'openai' as const,
      kind: 'CLOUD_SYNC' as const,
      baseUrl: OPENAI,
      settings: [
        { id: 'codex', noteKey: 'ai.launch.note_codex_cloud', text: codexConfig() },
        { id: 'openai_compatible', text: `export OPENAI_BASE_URL='${OPENAI}'\nexport OPENAI_API_KEY='${KEY}'` },
      ],
    },
    {
      name: 'an OpenAI-family account of this device: the own key as the bearer, the local key as x-api-key from its own variable',
      family: 'openai' as const,
      kind: 'LOCAL' as const,
      baseUrl: OPENAI,
      settings: [
        { id: 'codex', noteKey: 'ai.launch.note_codex_local', text: codexConfig(['env_http_headers = { "x-api-key" = "ZEMKO_LOCAL_KEY" }']) },
        { id: 'openai_compatible', noteKey: 'ai.launch.note_own_key_openai', text: `export OPENAI_BASE_URL='${OPENAI}'\nexport ZEMKO_LOCAL_KEY='${KEY}'` },
      ],
    },
  ])('$name', ({ family, kind, baseUrl, settings }) => {
    expect(launchSettings(family, kind, baseUrl, KEY)).toEqual(settings);
  });

  it('quotes values so that neither the shell nor TOML reads more into them', () => {
    const [claude] = launchSettings('anthropic', 'CLOUD_SYNC', "http://h/it's", 'k"$(x)');
    expect(claude.text).toBe(`export ANTHROPIC_BASE_URL='http://h/it'\\''s'\nexport ANTHROPIC_AUTH_TOKEN='k"$(x)'`);
    const [codex] = launchSettings('openai', 'LOCAL', 'http://h/"a\\b', 'k');
    expect(codex.text).toContain('base_url = "http://h/\\"a\\\\b"');
  });
});
