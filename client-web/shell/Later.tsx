import { Component, Suspense, type ReactNode } from 'react';

interface LaterProps {
  /** What is drawn until the code arrives, and instead of it should it fail to load. */
  standIn: ReactNode;
  children: ReactNode;
}

/** Draws children whose code is a script of its own, loaded after the first frame. A script that
 *  fails to load leaves the stand-in in place rather than taking the whole page down. */
export class Later extends Component<LaterProps, { failed: boolean }> {
  state = { failed: false };

  static getDerivedStateFromError() {
    return { failed: true };
  }

  render() {
    const { standIn, children } = this.props;
    return this.state.failed ? standIn : <Suspense fallback={standIn}>{children}</Suspense>;
  }
}
