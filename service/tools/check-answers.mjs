// check-answers.mjs ANSWERS.jsonl...: checks every recorded answer of the service against
// service/openapi.yaml: its path and method are described, its status is one the operation
// lists, and its JSON body fits that answer's schema. An answer to HEAD is checked as the GET
// answer it is the head of, without a body. Answers to paths the description does not hold (web
// files, unknown paths, the metrics) are counted apart. Ends with "answers: N passed, M failed"
// and status 1 when any answer does not fit.
import { readFileSync } from 'node:fs';
import { ajv, document, templateOf, validator } from './openapi-document.mjs';

// The problem with one answer, '' when it fits, null when the description does not cover it.
function problem(answer) {
  const template = templateOf(answer.path);
  // CORS preflights answer every path alike (service/API.md, Conventions). The service puts a
  // request id on every answer; one without came from something in front of it (a proxy's 502).
  if (!template || answer.method === 'OPTIONS' || answer.requestId === false) return null;
  const head = answer.method === 'HEAD';
  const method = head ? 'get' : answer.method.toLowerCase();
  const operation = document.paths[template][method];
  if (!operation) return answer.status === 405 ? null : `no ${answer.method} on ${template}`;
  const response = operation.responses[String(answer.status)];
  if (!response) return `status ${answer.status} is not described`;
  if (!response.content || head) return '';
  // A described answer that is not JSON (an export's CSV) has no schema to fit.
  const mediaType = answer.contentType.split(';')[0].trim();
  if (mediaType !== 'application/json' && response.content[mediaType]) return '';
  if (!answer.contentType.startsWith('application/json')) return `content type ${answer.contentType}`;
  const validate = validator('paths', template, method, 'responses', String(answer.status), 'content', 'application/json', 'schema');
  return validate(answer.body) ? '' : ajv.errorsText(validate.errors);
}

const files = process.argv.slice(2);
let passed = 0, failed = 0, outside = 0;
const failures = new Map();
for (const line of files.flatMap((file) => readFileSync(file, 'utf8').split('\n'))) {
  if (!line.trim()) continue;
  const answer = JSON.parse(line);
  const found = problem(answer);
  if (found === null) outside += 1;
  else if (found === '') passed += 1;
  else {
    failed += 1;
    const key = `${answer.method} ${answer.path} ${answer.status}: ${found}`;
    failures.set(key, (failures.get(key) ?? 0) + 1);
  }
}
for (const [key, times] of failures) console.log(`does not fit (${times}×) ${key}`);
console.log(`${outside} answers outside the description (web files, unknown paths, other methods, preflights, a proxy's own)`);
console.log(`answers: ${passed} passed, ${failed} failed`);
process.exit(failed ? 1 : 0);
