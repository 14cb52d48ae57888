// The service's Node tools use the npm packages of the repository's Node tooling in client-web/.
import { createRequire } from 'node:module';

export const requireTool = createRequire(new URL('../../client-web/package.json', import.meta.url));
