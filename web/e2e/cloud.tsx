// Mounts the cloud session store on its own for end-to-end checks: the start of the frame
// (address, then restore), sign-up, sign-in, two profile reads at once, and sign-out.
import { useEffect, useState } from "react";
import { createRoot } from "react-dom/client";
import "../src/styles/index.css";
import { cloud_request } from "../src/cloud/client";
import { cloud_error_message } from "../src/cloud/errors";
import { start_cloud, useCloudAuth, type CloudUser } from "../src/cloud/session";

function Harness() {
  const s = useCloudAuth();
  const [email, setEmail] = useState("");
  const [password, setPassword] = useState("");
  const [reads, setReads] = useState("");

  useEffect(() => {
    void start_cloud();
  }, []);

  const readTwice = async () => {
    const one = () => cloud_request<{ user: CloudUser }>("me.get").then((r) => r.user.email, (e) => "hata: " + cloud_error_message(e));
    setReads((await Promise.all([one(), one()])).join(" | "));
  };

  const state = s.isInitializing ? "başlıyor" : s.user ? (s.offline ? "çevrimdışı" : "çevrimiçi") : "oturum yok";
  return (
    <main className="p-4 space-y-3">
      <output data-testid="state">{state}</output>
      <output data-testid="user">{s.user ? `${s.user.firstName ?? ""} ${s.user.lastName ?? ""} <${s.user.email}>` : ""}</output>
      <output data-testid="error">{s.error ?? ""}</output>
      <input aria-label="E-posta" value={email} onChange={(e) => setEmail(e.target.value)} />
      <input aria-label="Parola" type="password" value={password} onChange={(e) => setPassword(e.target.value)} />
      <button disabled={s.isPending} onClick={() => void s.login({ email, password })}>Giriş yap</button>
      <button disabled={s.isPending} onClick={() =>
        void s.register({ firstName: "Deniz", lastName: "Kaya", email, phoneNumber: "+905551112233", password, kvkkAccepted: true })}>
        Kayıt ol
      </button>
      <button onClick={() => void readTwice()}>Profili iki kez oku</button>
      <output data-testid="reads">{reads}</output>
      <button onClick={() => void s.logout()}>Çıkış yap</button>
    </main>
  );
}

createRoot(document.getElementById("root")!).render(<Harness />);
