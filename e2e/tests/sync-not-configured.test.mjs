import assert from "node:assert/strict";
import { suite } from "../harness.mjs";
import { shop } from "../google-steps.mjs";

// A blank client id turns Google sync off, whatever the build holds.
const { it } = suite(import.meta.url, { env: { GOOGLE_CLIENT_ID: "" } });

it("without an OAuth client the wizard cannot restore and the sync screen says why", async ({ page, app }) => {
  await page.waitForURL(/#\/onboarding$/);
  const restore = page.getByRole("button", { name: /Restore from Google/ });
  await restore.getByText("Google sync is not available in this build.").waitFor();
  assert.equal(await restore.isDisabled(), true);

  await shop(page, app, "Corner Shop", [], "/settings/sync");
  await page
    .getByText(
      "Google sync is not configured in this build. Set GOOGLE_CLIENT_ID and GOOGLE_CLIENT_SECRET when building the app.",
    )
    .waitFor();
  assert.equal(await page.getByRole("button", { name: "Connect Google" }).count(), 0);
  assert.equal(await page.getByLabel("Sale prefix").inputValue(), "A");
});
