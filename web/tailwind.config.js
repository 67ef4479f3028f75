/** @type {import('tailwindcss').Config} */
export default {
  content: ["./index.html", "./**/*.{ts,tsx}", "!./node_modules/**", "!./dist/**"],
  theme: {
    extend: {
      colors: {
        brand: { 400: "#5c9dff", 500: "#2f8fff", 600: "#1f6fd6" },
        surface: { 900: "#0b0e16", 800: "#121723", 700: "#1a2030", 600: "#252d40" },
      },
      fontFamily: { sans: ["Inter", "system-ui", "Segoe UI", "DejaVu Sans", "sans-serif"] },
    },
  },
  plugins: [],
};
