// Talks to the local example server (bash scripts/run-examples.sh starts it): reads a
// JSON document, follows an event stream as it arrives, and downloads a file.
const base = globalThis.NETWORK_EXAMPLE_BASE ?? "http://127.0.0.1:8787";

async function main() {
  const response = await fetch(base + "/api/status");
  const status = await response.json();
  print(`network: ${response.status} ${response.statusText}: ${status.name} ${status.version}, ` +
        `${status.players} players, "${status.motd}"`);

  const stream = await fetch(base + "/events", { headers: { Accept: "text/event-stream" } });
  const reader = stream.body.getReader();
  const decoder = new TextDecoder();
  for (;;) {
    const { done, value } = await reader.read();
    if (done) break;
    for (const line of decoder.decode(value).split("\n"))
      if (line.startsWith("data: ")) print("network: event:", line.slice(6));
  }

  const target = getModsDirectory() + "/network/downloads/notes.txt";
  const saved = await downloadFile(base + "/files/notes.txt", target);
  if (!saved.ok) {
    print(`network: download failed: ${saved.error}`);
    return;
  }
  print(`network: saved ${saved.bytesWritten} bytes to ${saved.path}`);
  print("network: first line of the file:", (readFile(target) ?? "").split("\n")[0]);
}

main().catch((e) =>
  print(`network: no answer from ${base} (${e.message}); start the example server with ` +
        "bash scripts/run-examples.sh"));
