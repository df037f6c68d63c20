// Timers and promises: an interval that stops itself, and a chain of awaited timeouts.
const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

let beats = 0;
const heartbeat = setInterval(() => {
  beats += 1;
  print(`heartbeat ${beats}`);
  if (beats === 3) {
    clearInterval(heartbeat);
    print('heartbeat stopped itself');
  }
}, 250);

async function countdown() {
  for (const n of [3, 2, 1]) {
    print(`countdown ${n}`);
    await sleep(300);
  }
  print('liftoff');
  return 'done';
}

countdown().then((result) => print('countdown resolved with', result));
