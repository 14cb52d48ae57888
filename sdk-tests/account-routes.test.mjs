// A member's tool calls a team account through the real gateway's per-account route with a local
// key: a shared account's call goes on through the real service's relay with the relay key the
// host handed over, the team's credential injected there and the usage recorded there; an
// account of the member's own goes to the provider with the tool's own key and is recorded in
// the gateway's spool, from which the service takes it with its account.
import assert from 'node:assert/strict';
import { after, before, describe, test } from 'node:test';
import OpenAI from 'openai';
import { collect, FakeProvider, tokens, usage } from './fake-provider.mjs';
import { Gateway } from './gateway.mjs';
import { Service } from './service.mjs';
import { Team } from './team.mjs';

const provider = new FakeProvider();
const service = new Service();
const gateway = new Gateway();
const team = new Team(service);
const teamSecret = 'sk-proj-team-openai-secret-5e3a';
const ownKey = 'sk-proj-member-own-key-81b0';
const chatRequest = { model: 'gpt-4.1', messages: [{ role: 'user', content: 'Say hello.' }] };
const streamed = { ...chatRequest, stream: true, stream_options: { include_usage: true } };
const state = {};

async function issueLocalKey(accountId, kind) {
  const issued = await gateway.control('POST', `/control/accounts/${accountId}/keys`, { kind });
  assert.equal(issued.status, 201);
  return issued.body.key;
}

async function handOver() {
  const handed = await gateway.control('PUT', '/control/relay', {
    relayKey: state.relayKey,
    serviceUrl: service.base,
  });
  assert.equal(handed.status, 200);
}

// The openai library as a tool is set up for the account: the base URL and the local key.
const toolFor = (accountId, localKey) =>
  new OpenAI({ apiKey: localKey, baseURL: `${gateway.base}/accounts/${accountId}/openai/v1`, maxRetries: 0 });

before(async () => {
  const providerUrl = await provider.start();
  await service.start(providerUrl, ['--relay-allow-private-targets', 'yes']);
  await team.register('owner@launch.example', 'Launch Co');
  state.member = await team.addMember('member@launch.example', 'member');
  await gateway.start(providerUrl, state.member.id);
  state.sharedAccount = await team.addAccount('shared', 'codex', 'CLOUD_SYNC', teamSecret);
  state.bindId = await team.bind(state.sharedAccount, state.member.id);
  state.relayKey = await team.relayKey(state.member.token, 'this device');
});

after(async () => {
  await gateway.stop();
  await service.stop();
  await provider.stop();
});

describe('a shared account through the gateway and the relay', () => {
  test('a streamed call arrives whole, with the team secret at the provider and one relay record', async () => {
    await handOver();
    state.localKey = await issueLocalKey(state.sharedAccount, 'CLOUD_SYNC');
    const received = provider.received.length;
    const sent = provider.sent.length;

    const chunks = await collect(
      await toolFor(state.sharedAccount, state.localKey).chat.completions.create(streamed),
    );

    assert.deepEqual(chunks, provider.sent[sent].events);
    assert.deepEqual(chunks.at(-1).usage, usage.chat);
    const calls = provider.received.slice(received);
    assert.equal(calls.length, 1);
    assert.equal(calls[0].headers.authorization, `Bearer ${teamSecret}`);
    const headers = JSON.stringify(calls[0].headers);
    assert.ok(!headers.includes(state.localKey) && !headers.includes(state.relayKey));
    assert.doesNotMatch(headers, /zlk_|zrk_/);
    const found = await team.records(state.member.token);
    assert.equal(found.length, 1);
    assert.equal(found[0].source, 'relay');
    assert.equal(found[0].aiAccountId, state.sharedAccount);
    assert.deepEqual(found[0].tokens, tokens.chat);
    assert.deepEqual(gateway.records(), []);
  });

  test('once the bind is revoked the next call is refused by the relay', async () => {
    await team.unbind(state.bindId);
    const received = provider.received.length;
    await assert.rejects(
      toolFor(state.sharedAccount, state.localKey).chat.completions.create(chatRequest),
      (error) => error.status === 404 && error.code === 'not_found',
    );
    assert.equal(provider.received.length, received);
  });

  test('once the relay key is taken back the gateway refuses, holding no relay key', async () => {
    state.bindId = await team.bind(state.sharedAccount, state.member.id);
    await toolFor(state.sharedAccount, state.localKey).chat.completions.create(chatRequest);
    const received = provider.received.length;

    assert.equal((await gateway.control('DELETE', '/control/relay')).status, 200);

    assert.deepEqual((await gateway.control('GET', '/control/relay')).body, {
      handedOver: false,
      serviceUrl: null,
    });
    await assert.rejects(
      toolFor(state.sharedAccount, state.localKey).chat.completions.create(chatRequest),
      (error) => error.status === 401,
    );
    assert.equal(provider.received.length, received);
    assert.equal((await team.records(state.member.token)).length, 2);
  });
});

describe('an account of the member’s own through the gateway', () => {
  test('the provider gets the tool’s own key and the spool one record naming the account', async () => {
    const localAccount = await team.addAccount('own', 'codex', 'LOCAL', null);
    await team.bind(localAccount, state.member.id);
    const localKey = await issueLocalKey(localAccount, 'LOCAL');
    // The tool keeps its own key; the local key goes in the other key field.
    const tool = new OpenAI({
      apiKey: ownKey,
      baseURL: `${gateway.base}/accounts/${localAccount}/openai/v1`,
      defaultHeaders: { 'x-api-key': localKey },
      maxRetries: 0,
    });
    const received = provider.received.length;
    const relayRecords = (await team.records(state.member.token)).length;

    const chunks = await collect(await tool.chat.completions.create(streamed));

    assert.deepEqual(chunks.at(-1).usage, usage.chat);
    const calls = provider.received.slice(received);
    assert.equal(calls.length, 1);
    assert.equal(calls[0].headers.authorization, `Bearer ${ownKey}`);
    assert.equal(calls[0].headers['x-api-key'], undefined);
    const spooled = gateway.records();
    assert.equal(spooled.length, 1);
    assert.equal(spooled[0].aiAccountId, localAccount);
    assert.equal(spooled[0].user, String(state.member.id));
    assert.deepEqual(spooled[0].tokens, tokens.chat);
    assert.equal((await team.records(state.member.token)).length, relayRecords);

    // Delivered as the signed-in client delivers the spool: the service keeps the account.
    const { user: _, ...record } = spooled[0];
    await service.must(201, 'POST', '/api/v1/usage/records', {
      token: state.member.token,
      body: { records: [record] },
    });
    const [delivered] = await team.records(state.member.token);
    assert.equal(delivered.source, 'desktop');
    assert.equal(delivered.aiAccountId, localAccount);
    assert.deepEqual(delivered.tokens, tokens.chat);
  });
});

test('no key reaches the gateway’s log', () => {
  for (const key of [state.localKey, state.relayKey, ownKey, teamSecret])
    assert.ok(!gateway.errors.includes(key));
});
