export * from './host';
export * from './cdp';
export * from './fixtures';
