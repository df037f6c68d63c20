globalThis.formatLoads = (globalThis.formatLoads ?? 0) + 1;
export const capitalise = (text) => text.charAt(0).toUpperCase() + text.slice(1);
export const loads = () => globalThis.formatLoads;
