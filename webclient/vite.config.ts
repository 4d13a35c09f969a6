import {defineConfig} from 'vite';
import preact from '@preact/preset-vite';

// The server serves the built files from web/ beside its executable; scripts/build passes --outDir.
export default defineConfig({
  plugins: [preact()],
  base: './',
  build: {outDir: 'dist', emptyOutDir: true, sourcemap: false, chunkSizeWarningLimit: 1024},
});
