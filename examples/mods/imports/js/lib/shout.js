import { capitalise } from './format.js';
export const shout = (text) => capitalise(text) + '!';
