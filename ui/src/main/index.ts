import { createPinia } from "pinia";
import { createApp } from "vue";
import { onSessionLocked } from "@/api";
import { useAppStore } from "@/stores/app";
import App from "./App.vue";
import { createAppRouter } from "./router";
import { appLayout, posPage } from "./routes";
import "@/styles/main.css";

// The window opens on the checkout: its modules load while the bootstrap record is on its way,
// not after it.
if (/^(#\/?(pos)?)?$/.test(location.hash)) {
  void appLayout().catch(() => {});
  void posPage().catch(() => {});
}

const pinia = createPinia();
const router = createAppRouter();

// The back end refused a call because this session is locked: show the lock screen.
onSessionLocked(() => {
  useAppStore(pinia).sessionLocked();
  const current = router.currentRoute.value;
  if (current.name !== "lock") router.push({ name: "lock", query: { redirect: current.fullPath } });
});

createApp(App).use(pinia).use(router).mount("#app");
