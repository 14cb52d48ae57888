// The official OpenAI and Anthropic client libraries call the real service's relay with a
// member's relay key; the relay passes each call on to the fake provider with the team's
// credential and records the usage it reads in the answer.
import assert from 'node:assert/strict';
import { after, before, describe, test } from 'node:test';
import Anthropic from '@anthropic-ai/sdk';
import OpenAI from 'openai';
import { collect, FakeProvider, tokens, usage } from './fake-provider.mjs';
import { Nginx } from './nginx.mjs';
import { Service } from './service.mjs';
import { Team } from './team.mjs';

const provider = new FakeProvider();
const service = new Service();
const secrets = {
  openai: 'sk-proj-team-openai-secret-7d1f',
  anthropic: 'sk-ant-api03-team-anthropic-secret-9c2e',
};
const team = {};

// The team's calls go to `on.service` as `on.owner`: the shared service's team unless told.
const shared = () => ({ service, owner: team.owner });
const teamOn = (on) => Object.assign(new Team(on.service), { owner: on.owner });
const addMember = (email, role, on = shared()) => teamOn(on).addMember(email, role);
const addAccount = (name, aiType, usageScope, secret, on = shared()) =>
  teamOn(on).addAccount(name, aiType, usageScope, secret);
const bind = (aiAccountId, userId, on = shared()) => teamOn(on).bind(aiAccountId, userId);
const relayKey = (token, name = 'laptop', on = shared()) => teamOn(on).relayKey(token, name);
const records = (token) => teamOn(shared()).records(token);

const relayBase = (accountId, family, base = service.base) =>
  `${base}/relay/v1/accounts/${accountId}/${family === 'openai' ? 'openai/v1' : 'anthropic'}`;
// `base`: another instance of the service; the other options go to the client library.
const openaiFor = (key, accountId = team.openaiAccount, { base, ...options } = {}) =>
  new OpenAI({ apiKey: key, baseURL: relayBase(accountId, 'openai', base), maxRetries: 2, ...options });
const anthropicFor = (key, accountId = team.anthropicAccount, { base, ...options } = {}) =>
  new Anthropic({ apiKey: key, baseURL: relayBase(accountId, 'anthropic', base), maxRetries: 2, ...options });

before(async () => {
  team.providerUrl = await provider.start();
  await service.start(team.providerUrl, ['--relay-allow-private-targets', 'yes']);
  const registered = await service.must(201, 'POST', '/api/v1/auth/register', {
    body: { email: 'owner@relay.example', password: 'owner-password-1', company_name: 'Relay Co' },
  });
  team.owner = registered.token;
  team.ownerId = registered.user.id;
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

// The tokens one call counts against a budget: input, cache writes, cached reads and output.
const counted = (kinds) => kinds.input + kinds.cacheWrite + kinds.cached + kinds.output;

async function setBudget(path, monthlyTokens, on = shared()) {
  return (await on.service.must(200, 'PUT', `${path}/budget`, { token: on.owner, body: { monthlyTokens } })).budget;
}

async function budgetOf(path, on = shared()) {
  return (await on.service.must(200, 'GET', `${path}/budget`, { token: on.owner })).budget;
}

// A member whose relayed calls meet budgets.
const spender = {};

describe('monthly token budgets', () => {
  before(async () => {
    spender.member = await addMember('spender@relay.example', 'member');
    spender.openaiAccount = await addAccount('budgeted-openai', 'codex', 'CLOUD_SYNC', secrets.openai);
    spender.anthropicAccount = await addAccount('budgeted-claude', 'claude', 'CLOUD_SYNC', secrets.anthropic);
    for (const account of [spender.openaiAccount, spender.anthropicAccount]) await bind(account, spender.member.id);
    spender.key = await relayKey(spender.member.token);
  });

  test('a call is settled to the usage it reported, on the account and on the member', async () => {
    const account = `/api/v1/ai-accounts/${spender.anthropicAccount}`;
    const member = `/api/v1/sub-users/${spender.member.id}`;
    const before = [await budgetOf(account), await budgetOf(member)];
    await anthropicFor(spender.key, spender.anthropicAccount).messages.create(messageRequest);
    for (const [index, path] of [account, member].entries()) {
      const after = await budgetOf(path);
      assert.equal(after.used - before[index].used, counted(tokens.message), path);
      assert.equal(after.reserved, 0, path);
    }
  });

  test('an unmetered call counts with its reservation', async () => {
    const account = `/api/v1/ai-accounts/${spender.openaiAccount}`;
    const before = await budgetOf(account);
    provider.oddAnswers.push('no-usage');
    await openaiFor(spender.key, spender.openaiAccount).chat.completions.create(chatRequest);
    const after = await budgetOf(account);
    // Its body's bytes plus the default output reservation, as nothing names a limit.
    const body = Buffer.byteLength(JSON.stringify(chatRequest));
    assert.ok(after.used - before.used >= body + 32768, `${after.used - before.used}`);
    assert.ok(after.used - before.used < 2 * body + 32768, `${after.used - before.used}`);
    assert.equal(after.reserved, 0);
  });

  // Each case: which budget is used up, then how each client library shows the refusal.
  const exhausted = [
    ['the member’s', () => `/api/v1/sub-users/${spender.member.id}`, 'member_budget_exhausted'],
    ['the account’s', () => `/api/v1/ai-accounts/${spender.openaiAccount}`, 'account_budget_exhausted'],
  ];
  for (const [name, path, code] of exhausted) {
    test(`the client libraries show ${name} budget used up as a 429 they do not retry`, async () => {
      await setBudget(path(), 0);
      try {
        let attempts = 0;
        const counting = (...request) => {
          attempts += 1;
          return fetch(...request);
        };
        const before = provider.received.length;
        const error = await openaiFor(spender.key, spender.openaiAccount, { fetch: counting })
          .chat.completions.create(chatRequest)
          .catch((caught) => caught);
        assert.ok(error instanceof OpenAI.RateLimitError);
        assert.equal(error.status, 429);
        assert.equal(error.code, code);
        assert.equal(error.type, 'insufficient_quota');
        assert.match(error.message, /monthly token budget is used up/);
        assert.equal(error.headers.get('x-should-retry'), 'false');
        assert.equal(attempts, 1, 'no retry');
        if (code === 'member_budget_exhausted') {
          const refused = await anthropicFor(spender.key, spender.anthropicAccount, { fetch: counting })
            .messages.create(messageRequest)
            .catch((caught) => caught);
          assert.ok(refused instanceof Anthropic.RateLimitError);
          assert.equal(refused.error.type, 'error');
          assert.equal(refused.error.error.type, 'rate_limit_error');
          assert.equal(refused.error.error.code, code);
          assert.equal(attempts, 2, 'no retry');
        }
        assert.equal(provider.received.length, before, 'nothing went upstream');
        // The team's log counts the member's refused calls under the budget's code.
        const { items } = await shared().service.must(200, 'GET', '/api/v1/team/events?action=relay_call_refused', {
          token: shared().owner,
        });
        const counted = items.find((event) => event.reason === code && event.target.id === spender.member.id);
        assert.ok(counted, JSON.stringify(items));
        assert.equal(counted.target.kind, 'member');
        // Model lists cost nothing and pass all the same.
        const models = [];
        for await (const model of openaiFor(spender.key, spender.openaiAccount).models.list()) models.push(model.id);
        assert.deepEqual(models, ['gpt-4.1']);
      } finally {
        await setBudget(path(), null);
      }
    });
  }
});

describe('the team’s usage', () => {
  // Sums made here from every member's own records, as each reads them.
  function sumsOf(records, keyOf) {
    const sums = new Map();
    for (const record of records) {
      const key = keyOf(record);
      const sum = sums.get(key) ?? { tokens: { input: 0, cached: 0, cacheWrite: 0, output: 0, reasoning: 0 }, count: 0 };
      for (const kind of Object.keys(sum.tokens)) sum.tokens[kind] += record.tokens[kind];
      sum.count += 1;
      sums.set(key, sum);
    }
    return sums;
  }

  const byKey = (sums, name) =>
    [...sums.entries()]
      .sort(([a], [b]) => (a === null ? -1 : b === null ? 1 : a < b ? -1 : a > b ? 1 : 0))
      .map(([key, sum]) => ({ ...sum, [name]: key }));

  test('sums the relayed calls of every member per member, AI account, model and day', async () => {
    const now = Math.floor(Date.now() / 1000);
    const [from, to, utcOffset] = [now - 3600, now + 60, 480];
    const spenders = [{ id: team.ownerId, token: team.owner }, team.admin, team.member, spender.member];
    const records = [];
    for (const { id, token } of spenders) {
      const { items } = await service.must(200, 'GET', `/api/v1/usage/records?from=${from}&to=${to}&limit=500`, { token });
      records.push(...items.map((record) => ({ ...record, userId: id })));
    }
    const sums = await service.must(200, 'GET', `/api/v1/usage/team?from=${from}&to=${to}&utcOffset=${utcOffset}`, {
      token: team.admin.token,
    });
    const localDay = (at) => new Date((at + utcOffset * 60) * 1000).toISOString().slice(0, 10);
    assert.ok(records.some((record) => record.aiAccountId === team.anthropicAccount));
    const [total] = sumsOf(records, () => 'all').values();
    assert.deepEqual({ tokens: sums.tokens, count: sums.count }, total);
    assert.deepEqual(sums.byMember, byKey(sumsOf(records, (record) => record.userId), 'userId'));
    assert.deepEqual(sums.byAiAccount, byKey(sumsOf(records, (record) => record.aiAccountId), 'aiAccountId'));
    assert.deepEqual(sums.byModel, byKey(sumsOf(records, (record) => record.model), 'model'));
    assert.deepEqual(sums.byDay, byKey(sumsOf(records, (record) => localDay(record.occurredAt)), 'day'));
  });
});

// Calls race for the last of a budget on two instances of the service sharing one database,
// behind nginx.
describe('parallel calls at the edge of a budget', () => {
  const callsPerMember = 3;
  const instances = [new Service(), new Service()];
  const nginx = new Nginx();
  const edge = {};
  const budget = 6000;
  const perCall = counted(tokens.chat);

  before(async () => {
    const settings = [
      '--relay-allow-private-targets', 'yes',
      '--relay-calls-per-member', String(callsPerMember),
      '--relay-reserved-output-tokens', '1',
    ];
    await instances[0].start(team.providerUrl, settings);
    await instances[1].start(team.providerUrl, settings, { sharing: instances[0] });
    await nginx.start(instances);
    const first = instances[0];
    edge.on = {
      service: first,
      owner: (
        await first.must(201, 'POST', '/api/v1/auth/register', {
          body: { email: 'owner@edge.example', password: 'owner-password-1', company_name: 'Edge' },
        })
      ).token,
    };
  });

  after(async () => {
    await nginx.stop();
    await instances[1].stop();
    await instances[0].stop();
  });

  // Waves of calls of every member through nginx, until a wave is refused whole; answers how many
  // calls passed.
  async function spendUntilRefused(accountId, members, request) {
    let passed = 0;
    for (let wave = 0; wave < 30; wave += 1) {
      const calls = [];
      for (const member of members) {
        for (let i = 0; i < 2 * callsPerMember; i += 1) {
          calls.push(
            openaiFor(member.key, accountId, { base: nginx.base, maxRetries: 0 })
              .chat.completions.create(request)
              .then(() => 'passed', (error) => error.code ?? String(error)),
          );
        }
      }
      const outcomes = await Promise.all(calls);
      for (const outcome of outcomes) {
        assert.ok(['passed', 'relay_busy', 'account_budget_exhausted', 'member_budget_exhausted'].includes(outcome), outcome);
      }
      const now = outcomes.filter((outcome) => outcome === 'passed').length;
      passed += now;
      if (now === 0) {
        assert.ok(outcomes.some((outcome) => outcome.endsWith('_budget_exhausted')));
        return passed;
      }
    }
    assert.fail('the budget never refused');
  }

  // Each case: whose budget, how many members spend it, and whether the calls name an output
  // limit that covers what they use. C calls run at once against the budget at most:
  // --relay-calls-per-member x instances x members; a call naming no limit reserves its body's
  // bytes and one output token, so it may use up to all its tokens beyond its reservation.
  const cases = [
    ['a member’s budget, calls naming max_tokens', 'member', 1, { ...chatRequest, max_tokens: perCall }],
    ['a member’s budget, calls naming no limit', 'member', 1, chatRequest],
    ['an account’s budget shared by two members, calls naming max_tokens', 'account', 2, { ...chatRequest, max_completion_tokens: perCall }],
    ['an account’s budget shared by two members, calls naming no limit', 'account', 2, chatRequest],
  ];
  for (const [name, whose, memberCount, request] of cases) {
    test(`${name}: used stays within the budget and the documented bound`, async () => {
      const accountId = await addAccount(`edge-${whose}-${memberCount}-${request.max_tokens ?? request.max_completion_tokens ?? 0}`, 'codex', 'CLOUD_SYNC', secrets.openai, edge.on);
      const members = [];
      for (let i = 0; i < memberCount; i += 1) {
        const member = await addMember(`edge-${accountId}-${i}@edge.example`, 'member', edge.on);
        await bind(accountId, member.id, edge.on);
        members.push({ ...member, key: await relayKey(member.token, 'edge', edge.on) });
      }
      const path = whose === 'member' ? `/api/v1/sub-users/${members[0].id}` : `/api/v1/ai-accounts/${accountId}`;
      await setBudget(path, budget, edge.on);
      const passed = await spendUntilRefused(accountId, members, request);
      const after = await budgetOf(path, edge.on);
      assert.equal(after.reserved, 0);
      assert.equal(after.used, passed * perCall, 'each call settled to its usage');
      const namesLimit = 'max_tokens' in request || 'max_completion_tokens' in request;
      const excessPerCall = namesLimit ? 0 : perCall;
      const concurrent = callsPerMember * instances.length * memberCount;
      assert.ok(after.used <= budget + concurrent * excessPerCall, `used ${after.used}`);
      // The budget was reached: the next call's reservation did not fit.
      const body = Buffer.byteLength(JSON.stringify(request));
      const reservation = body + (namesLimit ? perCall : 1);
      assert.ok(after.used + 2 * reservation > budget, `used ${after.used}`);
    });
  }
});
