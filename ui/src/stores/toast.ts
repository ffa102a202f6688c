import { defineStore } from "pinia";
import { ref } from "vue";

export type ToastType = "success" | "error" | "warning" | "info";

export interface ToastAction {
  label: string;
  onClick: () => void;
}

export interface Toast {
  id: number;
  type: ToastType;
  title: string;
  message?: string;
  action?: ToastAction;
}

export type ToastContent = string | { title: string; message?: string; action?: ToastAction; timeout?: number };

const MAX_SHOWN = 3;

export const useToastStore = defineStore("toast", () => {
  const toasts = ref<Toast[]>([]);
  let nextId = 1;

  function removeToast(id: number) {
    toasts.value = toasts.value.filter((t) => t.id !== id);
  }

  function addToast(type: ToastType, content: ToastContent) {
    const { title, message, action, timeout } = typeof content === "string" ? { title: content } : content;
    const id = nextId++;
    if (toasts.value.length >= MAX_SHOWN) toasts.value.shift();
    toasts.value.push({ id, type, title, message, action });
    setTimeout(() => removeToast(id), timeout ?? (type === "error" ? 6000 : 3000));
    return id;
  }

  return {
    toasts,
    addToast,
    removeToast,
    success: (content: ToastContent) => addToast("success", content),
    error: (content: ToastContent) => addToast("error", content),
    warning: (content: ToastContent) => addToast("warning", content),
    info: (content: ToastContent) => addToast("info", content),
  };
});
