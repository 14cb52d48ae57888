import en from '../en.json';
import zhCN from '../zh-CN.json';

/** Both catalogues as the build ships them, for tests that compare texts. */
export const catalogues = { 'zh-CN': zhCN, en } as const;
