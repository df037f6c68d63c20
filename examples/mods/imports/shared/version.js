export const version = Vorlin.version;
