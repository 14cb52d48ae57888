export * from './host';
export * from './cdp';
export * from './fixtures';
export * from './raw-debug-port';
export * from './gateway';
