// The official OpenAI and Anthropic client libraries call the real gateway, which forwards to the
// fake provider: each call reaches the client as the provider sent it and leaves exactly one
// record with the provider's counts.
import assert from 'node:assert/strict';
import { after, before, test } from 'node:test';
import Anthropic from '@anthropic-ai/sdk';
import OpenAI from 'openai';
import { collect, FakeProvider, tokens, usage } from './fake-provider.mjs';
import { Gateway } from './gateway.mjs';

const provider = new FakeProvider();
const gateway = new Gateway();
let openai;
let anthropic;

before(async () => {
  const base = await gateway.start(await provider.start());
  openai = new OpenAI({ apiKey: 'sk-proj-sdk-test-key', baseURL: `${base}/openai/v1` });
  anthropic = new Anthropic({ apiKey: 'sk-ant-sdk-test-key', baseURL: `${base}/anthropic` });
});

after(async () => {
  await gateway.stop();
  await provider.stop();
});

// Runs one call and returns what it gave, what the provider sent for it, and the records it left.
async function metered(call) {
  const recordsBefore = gateway.records().length;
  const sentBefore = provider.sent.length;
  const result = await call();
  return {
    result,
    sent: provider.sent.slice(sentBefore),
    records: gateway.records().slice(recordsBefore),
  };
}


function assertOneRecord(records, model, expected) {
  assert.equal(records.length, 1);
  assert.equal(records[0].model, model);
  assert.deepEqual(records[0].tokens, expected);
  assert.equal(records[0].user, 'alice');
}

const chatRequest = { model: 'gpt-4.1', messages: [{ role: 'user', content: 'Say hello.' }] };
const messageRequest = {
  model: 'claude-sonnet-4-5',
  max_tokens: 256,
  messages: [{ role: 'user', content: 'Say hello.' }],
};

test('a chat completion arrives whole, compressed on the way, with its request id', async () => {
  const { result, sent, records } = await metered(() =>
    openai.chat.completions.create(chatRequest).withResponse(),
  );
  assert.equal(sent.length, 1);
  assert.equal(sent[0].encoding, 'gzip');
  assert.deepEqual(result.data, JSON.parse(sent[0].body));
  assert.equal(result.request_id, sent[0].headers['x-request-id']);
  assert.equal(result.response.headers.get('openai-processing-ms'), '187');
  assertOneRecord(records, 'gpt-4.1', tokens.chat);
});

test('a streamed chat completion arrives chunk by chunk with its usage in the last', async () => {
  const { result, sent, records } = await metered(async () =>
    collect(
      await openai.chat.completions.create({
        ...chatRequest,
        stream: true,
        stream_options: { include_usage: true },
      }),
    ),
  );
  assert.deepEqual(result, sent[0].events);
  assert.deepEqual(result.at(-1).usage, usage.chat);
  assertOneRecord(records, 'gpt-4.1', tokens.chat);
});

test('a streamed response arrives event by event up to response.completed', async () => {
  const { result, sent, records } = await metered(async () =>
    collect(await openai.responses.create({ model: 'gpt-5', input: 'Say hello.', stream: true })),
  );
  assert.deepEqual(result, sent[0].events);
  assert.equal(result.at(-1).type, 'response.completed');
  assertOneRecord(records, 'gpt-5', tokens.response);
});

test('a message arrives whole with its request id', async () => {
  const { result, sent, records } = await metered(() =>
    anthropic.messages.create(messageRequest).withResponse(),
  );
  assert.equal(sent.length, 1);
  assert.deepEqual(result.data, JSON.parse(sent[0].body));
  assert.equal(result.request_id, sent[0].headers['request-id']);
  assert.equal(result.response.headers.get('anthropic-ratelimit-requests-remaining'), '49');
  assertOneRecord(records, 'claude-sonnet-4-5', tokens.message);
});

test('a streamed message arrives event by event', async () => {
  const { result, sent, records } = await metered(async () =>
    collect(await anthropic.messages.create({ ...messageRequest, stream: true })),
  );
  // The client passes every event on but the keep-alive pings.
  assert.deepEqual(
    result,
    sent[0].events.filter((event) => event.type !== 'ping'),
  );
  assertOneRecord(records, 'claude-sonnet-4-5', tokens.message);
});

test('a call the provider refuses with 429 is retried by the client and recorded once', async () => {
  provider.refuseNext = 1;
  const { result, sent, records } = await metered(() => openai.chat.completions.create(chatRequest));
  assert.deepEqual(
    sent.map((answer) => answer.status),
    [429, 200],
  );
  assert.deepEqual(result, JSON.parse(sent[1].body));
  assertOneRecord(records, 'gpt-4.1', tokens.chat);
});

test('a message the provider refuses as overloaded is retried and recorded once', async () => {
  provider.refuseNext = 1;
  const { result, sent, records } = await metered(() => anthropic.messages.create(messageRequest));
  assert.deepEqual(
    sent.map((answer) => answer.status),
    [529, 200],
  );
  assert.deepEqual(result, JSON.parse(sent[1].body));
  assertOneRecord(records, 'claude-sonnet-4-5', tokens.message);
});

test('the clients’ keys never reach the gateway’s log', () => {
  assert.doesNotMatch(gateway.errors, /sdk-test-key/);
});
