import { Component, Suspense, type ReactNode } from 'react';

interface LaterProps {
  /** What is drawn until the code arrives, and instead of it should it fail to load. */
  standIn: ReactNode;
  children: ReactNode;
}

interface LaterState {
  mounted: boolean;
  failed: boolean;
}

/** Draws children whose code is a script of its own, loaded after the first frame. The first draw
 *  is always the stand-in, so that the sign-in page drawn at build time is the one the app draws
 *  first and can take over. A script that fails to load leaves the stand-in in place rather than
 *  taking the whole page down. */
export class Later extends Component<LaterProps, LaterState> {
  state = { mounted: false, failed: false };

  static getDerivedStateFromError() {
    return { failed: true };
  }

  componentDidMount() {
    this.setState({ mounted: true });
  }

  render() {
    const { standIn, children } = this.props;
    const { mounted, failed } = this.state;
    return mounted && !failed ? <Suspense fallback={standIn}>{children}</Suspense> : standIn;
  }
}
