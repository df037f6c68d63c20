import { capitalise } from './format';
export function greet(name) {
  return `Hello, ${capitalise(name)}!`;
}
