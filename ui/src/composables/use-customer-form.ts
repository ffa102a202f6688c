import { ref } from "vue";
import { api, fieldErrors, type Customer } from "@/api";
import { useToastStore } from "@/stores/toast";

export interface CustomerValues {
  name: string;
  phone: string;
  email: string;
  address: string;
}

const empty = (): CustomerValues => ({ name: "", phone: "", email: "", address: "" });

/** The customer form's values, errors and save, shared by the customers page and the checkout's picker. */
export function useCustomerForm() {
  const toast = useToastStore();
  const values = ref<CustomerValues>(empty());
  const errors = ref<Record<string, string>>({});
  const saving = ref(false);

  function reset(partial: Partial<CustomerValues> = {}) {
    values.value = { ...empty(), ...partial };
    errors.value = {};
  }

  function fill(customer: Customer) {
    reset({
      name: customer.name,
      phone: customer.phone ?? "",
      email: customer.email ?? "",
      address: customer.address ?? "",
    });
  }

  /** The stored customer, or null when the back end refused it (its messages shown). */
  async function save(id: string | null = null): Promise<Customer | null> {
    saving.value = true;
    errors.value = {};
    const v = values.value;
    try {
      return await api.saveCustomer({
        id,
        name: v.name,
        phone: v.phone || null,
        email: v.email || null,
        address: v.address || null,
      });
    } catch (failure) {
      errors.value = fieldErrors(failure, (message) => toast.error(message));
      return null;
    } finally {
      saving.value = false;
    }
  }

  return { values, errors, saving, reset, fill, save };
}
