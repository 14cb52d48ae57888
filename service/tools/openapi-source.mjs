// openapi-source.mjs OPENAPI.yaml OUT.cpp: the description as compact JSON in a C++ source file,
// which the service serves at GET /api/v1/openapi.json.
import { readFileSync, writeFileSync } from 'node:fs';
import { requireTool } from './node-packages.mjs';

const YAML = requireTool('yaml');
const [source, target] = process.argv.slice(2);
const json = JSON.stringify(YAML.parse(readFileSync(source, 'utf8')));
if (json.includes(')openapi"')) throw new Error('the description ends the raw string literal');
// Pieces below the 65536 characters a string literal may portably hold.
const characters = Array.from(json);
const pieces = [];
for (let start = 0; start < characters.length; start += 30000) {
  pieces.push(`R"openapi(${characters.slice(start, start + 30000).join('')})openapi"`);
}
writeFileSync(target, `// Generated from service/openapi.yaml by service/tools/openapi-source.mjs.
#include <array>
#include <string_view>

#include "api/openapi_document.hpp"

namespace zemko::api {

std::string openapi_json() {
  static constexpr std::array<std::string_view, ${pieces.length}> pieces = {
${pieces.map((piece) => `      ${piece}`).join(',\n')}};
  std::string text;
  for (const std::string_view piece : pieces) text += piece;
  return text;
}

}  // namespace zemko::api
`);
