// openapi-source.mjs OPENAPI.yaml OUT.cpp: the description as compact JSON in a C++ source file,
// which the service serves at GET /api/v1/openapi.json.
import { readFileSync, writeFileSync } from 'node:fs';
import { requireTool } from './node-packages.mjs';

const YAML = requireTool('yaml');
const [source, target] = process.argv.slice(2);
const json = JSON.stringify(YAML.parse(readFileSync(source, 'utf8')));
if (json.includes(')openapi"')) throw new Error('the description ends the raw string literal');
writeFileSync(target, `// Generated from service/openapi.yaml by service/tools/openapi-source.mjs.
#include "api/openapi_document.hpp"

namespace zemko::api {

const std::string_view openapi_json = R"openapi(${json})openapi";

}  // namespace zemko::api
`);
