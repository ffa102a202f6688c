import { createPinia } from "pinia";
import { createApp } from "vue";
import { onSessionLocked } from "@/api";
import { useAppStore } from "@/stores/app";
import App from "./App.vue";
import { createAppRouter } from "./router";
import "@/styles/main.css";

const pinia = createPinia();
const router = createAppRouter();

// The back end refused a call because this session is locked: show the lock screen.
onSessionLocked(() => {
  useAppStore(pinia).sessionLocked();
  const current = router.currentRoute.value;
  if (current.name !== "lock") router.push({ name: "lock", query: { redirect: current.fullPath } });
});

createApp(App).use(pinia).use(router).mount("#app");
