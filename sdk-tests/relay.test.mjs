// The official OpenAI and Anthropic client libraries call the real service's relay with a
// member's relay key; the relay passes each call on to the fake provider with the team's
// credential and records the usage it reads in the answer.
import assert from 'node:assert/strict';
import { after, before, describe, test } from 'node:test';
import Anthropic from '@anthropic-ai/sdk';
import OpenAI from 'openai';
import { collect, FakeProvider, tokens, usage } from './fake-provider.mjs';
import { Service } from './service.mjs';
import { Team } from './team.mjs';

const provider = new FakeProvider();
const service = new Service();
const secrets = {
  openai: 'sk-proj-team-openai-secret-7d1f',
  anthropic: 'sk-ant-api03-team-anthropic-secret-9c2e',
};
const team = {};

const setup = new Team(service);
const addMember = (email, role) => setup.addMember(email, role);
const addAccount = (name, aiType, usageScope, secret) =>
  setup.addAccount(name, aiType, usageScope, secret);
const bind = (aiAccountId, userId) => setup.bind(aiAccountId, userId);
const relayKey = (token, name) => setup.relayKey(token, name);
const records = (token) => setup.records(token);

const relayBase = (accountId, family) =>
  `${service.base}/relay/v1/accounts/${accountId}/${family === 'openai' ? 'openai/v1' : 'anthropic'}`;
const openaiFor = (key, accountId = team.openaiAccount) =>
  new OpenAI({ apiKey: key, baseURL: relayBase(accountId, 'openai'), maxRetries: 2 });
const anthropicFor = (key, accountId = team.anthropicAccount) =>
  new Anthropic({ apiKey: key, baseURL: relayBase(accountId, 'anthropic'), maxRetries: 2 });

before(async () => {
  team.providerUrl = await provider.start();
  await service.start(team.providerUrl, ['--relay-allow-private-targets', 'yes']);
  team.owner = await setup.register('owner@relay.example', 'Relay Co');
  team.member = await addMember('member@relay.example', 'member');
  team.admin = await addMember('admin@relay.example', 'admin');
  team.openaiAccount = await addAccount('shared-openai', 'codex', 'CLOUD_SYNC', secrets.openai);
  team.anthropicAccount = await addAccount('shared-claude', 'claude', 'CLOUD_SYNC', secrets.anthropic);
  team.unboundAccount = await addAccount('unbound', 'codex', 'CLOUD_SYNC', secrets.openai);
  team.bareAccount = await addAccount('no-credential', 'codex', 'CLOUD_SYNC', null);
  team.localAccount = await addAccount('local', 'codex', 'LOCAL', null);
  for (const account of [team.openaiAccount, team.anthropicAccount, team.bareAccount, team.localAccount]) {
    await bind(account, team.member.id);
  }
  team.memberKey = await relayKey(team.member.token);
});

after(async () => {
  await service.stop();
  await provider.stop();
});

// Runs one call as the member and returns what it gave, what the provider received and sent
// for it, and the member's records it left.
async function metered(call) {
  const recordsBefore = (await records(team.member.token)).length;
  const receivedBefore = provider.received.length;
  const sentBefore = provider.sent.length;
  const result = await call();
  const now = await records(team.member.token);
  return {
    result,
    received: provider.received.slice(receivedBefore),
    sent: provider.sent.slice(sentBefore),
    records: now.slice(0, now.length - recordsBefore),
  };
}


function assertOneRecord(found, model, expected, aiAccountId) {
  assert.equal(found.length, 1);
  assert.equal(found[0].model, model);
  assert.deepEqual(found[0].tokens, expected);
  assert.equal(found[0].source, 'relay');
  assert.equal(found[0].aiAccountId, aiAccountId);
  assert.equal(found[0].unmeteredBytes, null);
}

// The provider got the team's secret in the form it expects, and never the relay key.
function assertTeamSecretOnly(received, family) {
  assert.ok(received.length >= 1);
  for (const { headers } of received) {
    if (family === 'openai') assert.equal(headers.authorization, `Bearer ${secrets.openai}`);
    else assert.equal(headers['x-api-key'], secrets.anthropic);
    assert.doesNotMatch(JSON.stringify(headers), /zrk_/);
  }
}

const chatRequest = { model: 'gpt-4.1', messages: [{ role: 'user', content: 'Say hello.' }] };
const messageRequest = {
  model: 'claude-sonnet-4-5',
  max_tokens: 256,
  messages: [{ role: 'user', content: 'Say hello.' }],
};

describe('calls passed on with the team credential and metered at the relay', () => {
  test('a chat completion arrives whole, compressed on the way, with its request id', async () => {
    const { result, received, sent, records: found } = await metered(() =>
      openaiFor(team.memberKey).chat.completions.create(chatRequest).withResponse(),
    );
    assertTeamSecretOnly(received, 'openai');
    assert.equal(sent[0].encoding, 'gzip');
    assert.deepEqual(result.data, JSON.parse(sent[0].body));
    assert.equal(result.request_id, sent[0].headers['x-request-id']);
    assertOneRecord(found, 'gpt-4.1', tokens.chat, team.openaiAccount);
  });

  test('a streamed chat completion that asks for usage gets every chunk', async () => {
    const { result, sent, records: found } = await metered(async () =>
      collect(
        await openaiFor(team.memberKey).chat.completions.create({
          ...chatRequest,
          stream: true,
          stream_options: { include_usage: true },
        }),
      ),
    );
    assert.deepEqual(result, sent[0].events);
    assert.deepEqual(result.at(-1).usage, usage.chat);
    assertOneRecord(found, 'gpt-4.1', tokens.chat, team.openaiAccount);
  });

  test('a streamed chat completion without include_usage is metered all the same', async () => {
    const { result, received, sent, records: found } = await metered(async () =>
      collect(await openaiFor(team.memberKey).chat.completions.create({ ...chatRequest, stream: true })),
    );
    // The provider was asked for the usage; the tool sees the stream it asked for.
    assert.equal(received[0].headers['accept-encoding'], 'identity');
    const asked = sent[0].events;
    assert.equal(asked.at(-1).choices.length, 0);
    const withoutUsage = asked.slice(0, -1).map(({ usage: _, ...chunk }) => chunk);
    assert.deepEqual(result, withoutUsage);
    assert.ok(result.every((chunk) => !('usage' in chunk)));
    assertOneRecord(found, 'gpt-4.1', tokens.chat, team.openaiAccount);
  });

  test('a streamed response arrives event by event up to response.completed', async () => {
    const { result, sent, records: found } = await metered(async () =>
      collect(
        await openaiFor(team.memberKey).responses.create({ model: 'gpt-5', input: 'Hi', stream: true }),
      ),
    );
    assert.deepEqual(result, sent[0].events);
    assertOneRecord(found, 'gpt-5', tokens.response, team.openaiAccount);
  });

  test('a message arrives whole with the team key in x-api-key', async () => {
    const { result, received, sent, records: found } = await metered(() =>
      anthropicFor(team.memberKey).messages.create(messageRequest),
    );
    assertTeamSecretOnly(received, 'anthropic');
    assert.equal(received[0].headers.authorization, undefined);
    assert.deepEqual(result, JSON.parse(sent[0].body));
    assertOneRecord(found, 'claude-sonnet-4-5', tokens.message, team.anthropicAccount);
  });

  test('a streamed message arrives event by event', async () => {
    const { result, sent, records: found } = await metered(async () =>
      collect(await anthropicFor(team.memberKey).messages.create({ ...messageRequest, stream: true })),
    );
    assert.deepEqual(
      result,
      sent[0].events.filter((event) => event.type !== 'ping'),
    );
    assertOneRecord(found, 'claude-sonnet-4-5', tokens.message, team.anthropicAccount);
  });

  test('a 429 is passed back, retried by the client and recorded once', async () => {
    provider.refuseNext = 1;
    const { result, sent, records: found } = await metered(() =>
      openaiFor(team.memberKey).chat.completions.create(chatRequest),
    );
    assert.deepEqual(
      sent.map((answer) => answer.status),
      [429, 200],
    );
    assert.deepEqual(result, JSON.parse(sent[1].body));
    assertOneRecord(found, 'gpt-4.1', tokens.chat, team.openaiAccount);
  });

  test('a 529 of the messages API is passed back, retried and recorded once', async () => {
    provider.refuseNext = 1;
    const { sent, records: found } = await metered(() =>
      anthropicFor(team.memberKey).messages.create(messageRequest),
    );
    assert.deepEqual(
      sent.map((answer) => answer.status),
      [529, 200],
    );
    assertOneRecord(found, 'claude-sonnet-4-5', tokens.message, team.anthropicAccount);
  });

  test('the model list is passed on and leaves no record', async () => {
    const { result, records: found } = await metered(async () => {
      const models = [];
      for await (const model of openaiFor(team.memberKey).models.list()) models.push(model.id);
      return models;
    });
    assert.deepEqual(result, ['gpt-4.1']);
    assert.equal(found.length, 0);
  });

  test('owners and admins reach any account of the team without a bind', async () => {
    for (const token of [team.owner, team.admin.token]) {
      const key = await relayKey(token);
      const before = provider.received.length;
      await openaiFor(key, team.unboundAccount).chat.completions.create(chatRequest);
      assert.equal(provider.received.length, before + 1);
    }
  });
});

describe('calls refused before anything goes upstream', () => {
  // Each case: what makes the call unusable, then the status and code the tool gets.
  const refusals = [
    ['an unknown relay key', async () => ({ key: 'zrk_unknown' }), 401, 'unauthorized'],
    ['a session token instead of a relay key', async () => ({ key: team.member.token }), 401, 'unauthorized'],
    ['an account not bound to the member', async () => ({ account: team.unboundAccount }), 404, 'not_found'],
    ['an account of no credential', async () => ({ account: team.bareAccount }), 409, 'credential_not_set'],
    ['a LOCAL account', async () => ({ account: team.localAccount }), 409, 'account_is_local'],
    [
      'the other family of the account',
      async () => ({ family: 'anthropic', path: '/v1/messages' }),
      403,
      'relay_endpoint_refused',
    ],
    ['an endpoint that is not metered', async () => ({ path: '/v1/files' }), 403, 'relay_endpoint_refused'],
    ['a batch', async () => ({ path: '/v1/batches' }), 403, 'relay_endpoint_refused'],
    ['an escaped path', async () => ({ path: '/v1/chat%2Fcompletions' }), 403, 'relay_endpoint_refused'],
    [
      'a revoked relay key',
      async () => {
        const key = await relayKey(team.member.token, 'revoked');
        const { items } = await service.must(200, 'GET', '/api/v1/relay-keys', { token: team.member.token });
        const revoked = items.find((item) => item.name === 'revoked');
        await service.must(200, 'DELETE', `/api/v1/relay-keys/${revoked.id}`, { token: team.member.token });
        return { key };
      },
      401,
      'unauthorized',
    ],
    [
      'a trashed account',
      async () => {
        const account = await addAccount('trashed', 'codex', 'CLOUD_SYNC', secrets.openai);
        await bind(account, team.member.id);
        await service.must(200, 'DELETE', `/api/v1/ai-accounts/${account}`, { token: team.owner });
        return { account };
      },
      409,
      'account_trashed',
    ],
    [
      'a revoked bind',
      async () => {
        const account = await addAccount('unbound-later', 'codex', 'CLOUD_SYNC', secrets.openai);
        const bindId = await bind(account, team.member.id);
        await openaiFor(team.memberKey, account).chat.completions.create(chatRequest);
        await service.must(200, 'DELETE', `/api/v1/user-ai-account-binds/${bindId}`, { token: team.owner });
        return { account };
      },
      404,
      'not_found',
    ],
    [
      'a disabled member',
      async () => {
        const other = await addMember('disabled@relay.example', 'member');
        await bind(team.openaiAccount, other.id);
        const key = await relayKey(other.token);
        await service.must(200, 'POST', `/api/v1/sub-users/${other.id}/status`, {
          token: team.owner,
          body: { status: 'disabled' },
        });
        return { key };
      },
      401,
      'unauthorized',
    ],
  ];
  for (const [name, arrange, status, code] of refusals) {
    test(`${name}: ${status} ${code}`, async () => {
      const call = { key: team.memberKey, account: team.openaiAccount, family: 'openai', path: '/v1/chat/completions', ...(await arrange()) };
      const before = provider.received.length;
      const url = `${service.base}/relay/v1/accounts/${call.account}/${call.family}${call.path}`;
      const response = await fetch(url, {
        method: 'POST',
        headers: { authorization: `Bearer ${call.key}`, 'content-type': 'application/json' },
        body: JSON.stringify(chatRequest),
      });
      const body = await response.json();
      assert.equal(response.status, status);
      // The provider's own error shape, with the relay's code inside.
      assert.equal(body.error.code, code);
      assert.equal(typeof body.error.message, 'string');
      assert.equal(typeof body.error.type, 'string');
      if (call.family === 'anthropic') assert.equal(body.type, 'error');
      assert.equal(provider.received.length, before, 'nothing went upstream');
    });
  }

  test('the client library shows the refusal with the relay’s code', async () => {
    const error = await openaiFor(team.memberKey, team.bareAccount)
      .chat.completions.create(chatRequest)
      .catch((caught) => caught);
    assert.ok(error instanceof OpenAI.APIError);
    assert.equal(error.status, 409);
    assert.equal(error.code, 'credential_not_set');
    const refused = await anthropicFor('zrk_unknown').messages.create(messageRequest).catch((caught) => caught);
    assert.ok(refused instanceof Anthropic.AuthenticationError);
    assert.equal(refused.error.error.code, 'unauthorized');
  });
});

describe('answers the relay does not pass on as they are', () => {
  test('a redirect is passed back, not followed', async () => {
    provider.oddAnswers.push('redirect');
    const before = provider.received.length;
    const response = await fetch(`${relayBase(team.openaiAccount, 'openai')}/chat/completions`, {
      method: 'POST',
      redirect: 'manual',
      headers: { authorization: `Bearer ${team.memberKey}`, 'content-type': 'application/json' },
      body: JSON.stringify(chatRequest),
    });
    assert.equal(response.status, 307);
    assert.equal(response.headers.get('location'), 'http://169.254.169.254/latest/meta-data/');
    assert.equal(provider.received.length, before + 1);
  });

  test('the provider’s refusal of the team key reaches the tool without a piece of it', async () => {
    provider.oddAnswers.push('bad-key');
    const error = await openaiFor(team.memberKey, team.openaiAccount)
      .chat.completions.create(chatRequest, { maxRetries: 0 })
      .catch((caught) => caught);
    assert.equal(error.status, 401);
    assert.equal(error.code, 'upstream_auth_failed');
    assert.match(provider.sent.at(-1).body, /sk-proj-/);
    assert.doesNotMatch(JSON.stringify(error.error), /sk-proj|7d1f/);
  });

  test('an answer without usage is recorded as unmetered with its size', async () => {
    provider.oddAnswers.push('no-usage');
    const { sent, records: found } = await metered(() =>
      openaiFor(team.memberKey).chat.completions.create(chatRequest),
    );
    assert.equal(found.length, 1);
    assert.equal(found[0].unmeteredBytes, Buffer.byteLength(sent[0].body));
    assert.deepEqual(found[0].tokens, { input: 0, cached: 0, cacheWrite: 0, output: 0, reasoning: 0 });
    assert.match(service.errors, /usage not read from .* recorded as unmetered/);
  });

  test('a tool that leaves a stream early still leaves the call on record', async () => {
    provider.oddAnswers.push('slow-stream');
    const before = (await records(team.member.token)).length;
    const stream = await openaiFor(team.memberKey).chat.completions.create({
      ...chatRequest,
      stream: true,
      stream_options: { include_usage: true },
    });
    for await (const _ of stream) break; // leaves after the first chunk
    let found = [];
    for (let tries = 0; tries < 100 && found.length === 0; tries += 1) {
      await new Promise((done) => setTimeout(done, 50));
      const now = await records(team.member.token);
      found = now.slice(0, now.length - before);
    }
    assertOneRecord(found, 'gpt-4.1', tokens.chat, team.openaiAccount);
  });

  test('no secret and no relay key in the service’s log', () => {
    assert.doesNotMatch(service.errors, /team-openai-secret|team-anthropic-secret|zrk_/);
  });
});

describe('outbound addresses', () => {
  test('without the test setting a loopback provider is refused with one generic error', async () => {
    const guarded = new Service();
    await guarded.start(team.providerUrl);
    try {
      const owner = (
        await guarded.must(201, 'POST', '/api/v1/auth/register', {
          body: { email: 'owner@guarded.example', password: 'owner-password-1', company_name: 'Guarded' },
        })
      ).token;
      const { aiAccount } = await guarded.must(201, 'POST', '/api/v1/ai-accounts', {
        token: owner,
        body: { name: 'shared', account: 'shared@example.com', aiType: 'codex', usageScope: 'CLOUD_SYNC' },
      });
      await guarded.must(200, 'PUT', `/api/v1/ai-accounts/${aiAccount.id}/credential`, {
        token: owner,
        body: { secret: secrets.openai, kind: 'API_KEY' },
      });
      const key = (await guarded.must(201, 'POST', '/api/v1/relay-keys', { token: owner, body: { name: 'k' } })).key;
      const before = provider.received.length;
      const error = await new OpenAI({
        apiKey: key,
        baseURL: `${guarded.base}/relay/v1/accounts/${aiAccount.id}/openai/v1`,
        maxRetries: 0,
      })
        .chat.completions.create(chatRequest)
        .catch((caught) => caught);
      assert.equal(error.status, 502);
      assert.equal(error.code, 'upstream_unreachable');
      assert.equal(provider.received.length, before);
    } finally {
      await guarded.stop();
    }
  });
});
