import { useState } from "react";
import { useCloudAuth } from "../cloud/sessionStore";
import { AccountCard } from "./Brand";
import { LoginForm } from "./LoginForm";
import { PasswordResetForm } from "./PasswordResetForm";
import { RegisterForm } from "./RegisterForm";

type View = "login" | "register" | "passwordReset";

export function CloudLoginScreen() {
  const [view, setViewState] = useState<View>("login");
  // An error belongs to the form it came from.
  const setView = (next: View) => {
    useCloudAuth.getState().clearError();
    setViewState(next);
  };
  return (
    <AccountCard wide={view === "register"}>
      {view === "login" && (
        <LoginForm onRegister={() => setView("register")} onReset={() => setView("passwordReset")} />
      )}
      {view === "register" && <RegisterForm onLogin={() => setView("login")} />}
      {view === "passwordReset" && <PasswordResetForm onBack={() => setView("login")} />}
    </AccountCard>
  );
}
