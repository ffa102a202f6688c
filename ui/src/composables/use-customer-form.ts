import { ref } from "vue";
import { api, type Customer } from "@/api";
import { useFormSave } from "./use-form-save";

export interface CustomerValues {
  name: string;
  phone: string;
  email: string;
  address: string;
}

const empty = (): CustomerValues => ({ name: "", phone: "", email: "", address: "" });

/** The customer form's values, errors and save, shared by the customers page and the checkout's picker. */
export function useCustomerForm() {
  const values = ref<CustomerValues>(empty());
  const { errors, saving, clear, submit } = useFormSave();

  function reset(partial: Partial<CustomerValues> = {}) {
    values.value = { ...empty(), ...partial };
    clear();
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
  function save(id: string | null = null): Promise<Customer | null> {
    const v = values.value;
    return submit(() =>
      api.saveCustomer({
        id,
        name: v.name,
        phone: v.phone || null,
        email: v.email || null,
        address: v.address || null,
      }),
    );
  }

  return { values, errors, saving, reset, fill, save };
}
