import { ref } from "vue";

/** Why the first load of the bootstrap record failed, and where the user was going. */
export const bootFailure = ref<{ message: string; path: string } | null>(null);
