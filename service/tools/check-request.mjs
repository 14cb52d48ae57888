// check-request.mjs METHOD PATH < BODY.json: whether a request body fits the request schema of
// that operation in service/openapi.yaml, as a client generated from the document would check
// it before sending. Prints "fits", or what does not fit and ends with status 1.
import { readFileSync } from 'node:fs';
import { ajv, document, templateOf, validator } from './openapi-document.mjs';

const [method, path] = process.argv.slice(2);
const template = templateOf(path);
const operation = template && document.paths[template][method.toLowerCase()];
if (!operation?.requestBody) {
  console.log(`no request body for ${method} ${path} in the description`);
  process.exit(1);
}
const validate = validator('paths', template, method.toLowerCase(), 'requestBody', 'content', 'application/json', 'schema');
if (validate(JSON.parse(readFileSync(0, 'utf8')))) {
  console.log('fits');
} else {
  console.log(ajv.errorsText(validate.errors));
  process.exit(1);
}
