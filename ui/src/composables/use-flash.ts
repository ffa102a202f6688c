import { getCurrentInstance, onBeforeUnmount, ref } from "vue";

/** A flag that turns itself off `duration` ms after the last flash. */
export function useFlash(duration = 2000) {
  const active = ref(false);
  let timer: ReturnType<typeof setTimeout> | undefined;

  function flash() {
    active.value = true;
    clearTimeout(timer);
    timer = setTimeout(() => (active.value = false), duration);
  }

  if (getCurrentInstance()) onBeforeUnmount(() => clearTimeout(timer));
  return { active, flash };
}
