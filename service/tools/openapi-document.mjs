// service/openapi.yaml as the service's Node tools read it: the document, an Ajv instance that
// holds it as "openapi", and the path template that a request path falls under.
import { readFileSync } from 'node:fs';
import { requireTool } from './node-packages.mjs';

const Ajv2020 = requireTool('ajv/dist/2020').default;
const YAML = requireTool('yaml');

export const document = YAML.parse(readFileSync(new URL('../openapi.yaml', import.meta.url), 'utf8'));
export const ajv = new Ajv2020({ strict: false, allErrors: true });
ajv.addSchema(document, 'openapi');

const pointer = (...parts) => parts.map((part) => encodeURIComponent(String(part).replace(/~/g, '~0').replace(/\//g, '~1'))).join('/');

// Literal paths first, as the service's router matches /team/invites/preview before
// /team/invites/{id}.
const parameters = (template) => (template.match(/\{/g) ?? []).length;
const templates = Object.keys(document.paths)
  .sort((a, b) => parameters(a) - parameters(b))
  .map((template) => ({
    template,
    pattern: new RegExp(`^${template.replace(/\{[^}]+\}/g, '[^/]+')}$`),
  }));

// The path template of the document that `path` (without its query) falls under, or undefined.
export const templateOf = (path) => templates.find(({ pattern }) => pattern.test(path))?.template;

const validators = new Map();
// A validator of the schema at `parts` (a path into the document), compiled once.
export function validator(...parts) {
  const key = pointer(...parts);
  if (!validators.has(key)) validators.set(key, ajv.compile({ $ref: `openapi#/${key}` }));
  return validators.get(key);
}
