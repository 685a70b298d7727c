// Mounts the cloud session store on its own for end-to-end checks: the start of the frame
// (address, then restore), sign-up, sign-in, two profile reads at once, and sign-out.
import { useEffect, useState } from "react";
import { createRoot } from "react-dom/client";
import "../src/styles/index.css";
import { followCloudSession } from "../src/app/sessionFollowers";
import { cloud_request } from "../src/cloud/client";
import { cloud_error_message } from "../src/cloud/errors";
import { invoke_logged } from "../src/lib/ipc";
import { useStorageUser } from "../src/lib/storageUserStore";
import {
  startCloud,
  useCloudAuth,
  useCloudError,
  useCloudInitializing,
  useCloudOffline,
  useCloudPending,
  useCloudUser,
  type CloudUser,
} from "../src/cloud/sessionStore";

function Harness() {
  const user = useCloudUser();
  const offline = useCloudOffline();
  const error = useCloudError();
  const pending = useCloudPending();
  const initializing = useCloudInitializing();
  const { login, register, logout } = useCloudAuth.getState();
  const [email, setEmail] = useState("");
  const [password, setPassword] = useState("");
  const [reads, setReads] = useState("");
  // "başlıyor" until the frame's start (address, then restore) has finished.
  const [started, setStarted] = useState(false);

  // As the frame does at its start: the key backup and the notice follow the session.
  useEffect(() => followCloudSession(), []);

  useEffect(() => {
    void startCloud().finally(() => setStarted(true));
  }, []);

  // As the frame does once the start has decided: the doctor is signed in on the native side.
  const userId = user?.id ?? null;
  useEffect(() => {
    if (!started) return;
    void invoke_logged("set_current_user", { userId }).then(() => useStorageUser.getState().set(userId));
  }, [started, userId]);

  const readTwice = async () => {
    const one = () =>
      cloud_request<{ user: CloudUser }>("me.get").then(
        (r) => r.user.email,
        (e) => "hata: " + cloud_error_message(e),
      );
    setReads((await Promise.all([one(), one()])).join(" | "));
  };

  const state = !started || initializing ? "başlıyor" : user ? (offline ? "çevrimdışı" : "çevrimiçi") : "oturum yok";
  return (
    <main className="p-4 space-y-3">
      <output data-testid="state">{state}</output>
      <output data-testid="user">{user ? `${user.firstName ?? ""} ${user.lastName ?? ""} <${user.email}>` : ""}</output>
      <output data-testid="error">{error ?? ""}</output>
      <input aria-label="E-posta" value={email} onChange={(e) => setEmail(e.target.value)} />
      <input aria-label="Parola" type="password" value={password} onChange={(e) => setPassword(e.target.value)} />
      <button disabled={pending} onClick={() => void login({ email, password })}>
        Giriş yap
      </button>
      <button
        disabled={pending}
        onClick={() =>
          void register({
            firstName: "Deniz",
            lastName: "Kaya",
            email,
            phoneNumber: "+905551112233",
            password,
            kvkkAccepted: true,
          })
        }
      >
        Kayıt ol
      </button>
      <button onClick={() => void readTwice()}>Profili iki kez oku</button>
      <output data-testid="reads">{reads}</output>
      <button onClick={() => void logout()}>Çıkış yap</button>
    </main>
  );
}

createRoot(document.getElementById("root")!).render(<Harness />);
