import { defineConfig } from 'vitest/config';
import react from '@vitejs/plugin-react';
import { precompress } from './precompress/plugin.ts';
import { prerenderSignInPage } from './prerender/plugin.ts';

const DEFAULT_API_ORIGIN = 'http://127.0.0.1:8787';

export default defineConfig({
  plugins: [react(), prerenderSignInPage(), precompress()],
  base: '/',
  define: {
    __ZEMKO_API_ORIGIN__: JSON.stringify(process.env.ZEMKO_API_ORIGIN ?? DEFAULT_API_ORIGIN),
  },
  server: { host: '127.0.0.1', port: 5273, strictPort: true },
  build: {
    target: 'chrome102',
    outDir: 'dist',
    emptyOutDir: true,
    chunkSizeWarningLimit: 1024,
    modulePreload: false,
    // What the sign-in page does not draw with comes later, in scripts of their own, each bringing
    // its styles; images are files of their own, fetched beside the scripts instead of inside them.
    assetsInlineLimit: 0,
    rolldownOptions: {
      // The same names in the build for Node that draws the sign-in page, so its markup points
      // at these files.
      output: {
        chunkFileNames: 'assets/[name]-[hash].js',
        entryFileNames: 'assets/[name]-[hash].js',
        assetFileNames: 'assets/[name]-[hash][extname]',
      },
    },
  },
  test: {
    environment: 'jsdom',
    include: ['**/tests/**/*.test.{ts,tsx}'],
    exclude: ['node_modules/**', 'dist/**', 'e2e/**'],
    setupFiles: ['./vitest.setup.ts'],
    css: false,
    testTimeout: 60_000,
  },
});
