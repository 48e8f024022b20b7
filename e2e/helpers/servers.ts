import { portFromLine, startProcess } from "./processes";
import { APP_PATH, DIST_DIR, SIM_PATH, hasApp } from "./paths";
import { serveStatic } from "./staticServer";

export interface Sim {
  origin: string;
  stop(): Promise<void>;
}

/** The simulated model service on a free loopback port. */
export async function startSim(): Promise<Sim> {
  const sim = await startProcess(SIM_PATH, ["--port", "0"]);
  return { origin: `http://127.0.0.1:${portFromLine(sim.firstLine)}`, stop: sim.stop };
}

export interface UiServer {
  origin: string;
  /** What the user opens: the host's login address (with its token), else the origin. */
  address: string;
  /** Whether this server is the host's browser mode (login, bridge, durable stores). */
  isHostServer: boolean;
  stop(): Promise<void>;
}

/**
 * The UI as a web page: the host's own browser mode when it is built, else the built UI folder
 * served as plain files (no data key, no proxy; models are then reached directly).
 */
export async function startUiServer(dataHome: string): Promise<UiServer> {
  if (hasApp()) {
    const app = await startProcess(APP_PATH, ["--serve", "--port", "0"], {
      env: { XDG_DATA_HOME: dataHome, XDG_CONFIG_HOME: dataHome },
    });
    return {
      origin: `http://127.0.0.1:${portFromLine(app.firstLine)}`,
      address: app.firstLine.trim(),
      isHostServer: true,
      stop: app.stop,
    };
  }
  const server = await serveStatic(DIST_DIR);
  return { origin: server.origin, address: server.origin, isHostServer: false, stop: server.close };
}
