import { describe, expect, it } from 'vitest';
import type { TeamEvent } from '../../../../api/events';
import en from '../../../../i18n/en.json';
import zh from '../../../../i18n/zh-CN.json';
import { EVENT_ACTIONS } from '../EventsTab';
import { changeText, eventSentence } from '../eventSentence';

const event = (changes: Partial<TeamEvent>): TeamEvent => ({
  id: 1,
  occurred_at: 1,
  last_occurred_at: 1,
  count: 1,
  actor: { id: 1, name: 'Alice' },
  action: 'access_granted',
  target: { kind: 'ai_account', id: 3, label: 'Production key' },
  subject: { id: 2, label: 'Bob' },
  changes: [],
  reason: '',
  client_address: '127.0.0.1',
  request_id: 'r',
  ...changes,
});

type Catalogue = Record<string, unknown>;
function translator(catalogue: Catalogue) {
  const lookup = (key: string) => key.split('.').reduce<unknown>((node, part) => (node as Catalogue | undefined)?.[part], catalogue);
  const t = (key: string, values: Record<string, unknown> = {}) =>
    String(lookup(key) ?? key).replace(/\{\{(\w+)\}\}/g, (_, name: string) => String(values[name]));
  return { t, knows: (key: string) => typeof lookup(key) === 'string' };
}

describe('event sentences', () => {
  it.each([
    ['access granted in English', en, {}, 'Alice granted Bob access to Production key'],
    ['access granted in Chinese', zh, {}, 'Alice 授权 Bob 使用 Production key'],
    ['a failed sign-in counts its repeats', en, { action: 'sign_in_failed', actor: { id: null, name: '' }, count: 3, target: { kind: 'member', id: 2, label: 'bob@example.com' } }, 'Sign-in to bob@example.com failed (3×)'],
    ['an action this client does not know', en, { action: 'team_renamed' }, 'Alice: team_renamed (Production key)'],
    ['an invitation by the role it grants', zh, { action: 'invite_created', target: { kind: 'invite', id: 4, label: 'admin' } }, 'Alice 创建了邀请（管理员）'],
    ['no actor name', zh, { action: 'signed_in', actor: { id: 5, name: '' } }, '有人 登录了'],
  ])('%s', (_name, catalogue, changes, sentence) => {
    const { t, knows } = translator(catalogue as Catalogue);
    expect(eventSentence(event(changes as Partial<TeamEvent>), t, knows)).toBe(sentence);
  });

  it('has a sentence and a filter name for every action in both languages', () => {
    for (const catalogue of [en, zh]) {
      const { knows } = translator(catalogue as Catalogue);
      for (const action of EVENT_ACTIONS) {
        expect(knows(`team_events.sentence.${action}`), action).toBe(true);
        expect(knows(`team_events.action.${action}`), action).toBe(true);
      }
    }
  });

  it('shows a changed field with its name, an absent value as a dash', () => {
    const { t, knows } = translator(en as Catalogue);
    expect(changeText({ field: 'name', old: null, new: 'Prod' }, t, knows)).toBe('Name: — → Prod');
    expect(changeText({ field: 'colour', old: 'red', new: 'blue' }, t, knows)).toBe('colour: red → blue');
  });
});
