// What the real programs under test share: a stop with SIGTERM that waits for the exit, then the
// removal of the folder the program ran in.
import { rmSync } from 'node:fs';

export async function stopProgram(child, root) {
  if (child.exitCode === null) {
    const exited = new Promise((done) => child.once('exit', done));
    child.kill('SIGTERM');
    await exited;
  }
  rmSync(root, { recursive: true, force: true });
}
