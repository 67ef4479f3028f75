// The requests tab inside the now-playing page: the page's flash and its way to the sources tab.
import { mkdirSync } from "node:fs";
import { join } from "node:path";
import { expect, it } from "vitest";
import { openPage, useTestBed } from "./harness";

const bed = useTestBed();
const G1 = "200000000000000001";
const WAIT = { timeout: 15_000 };

it("shows the tab in the page, flashes through the page, and sends the streamer to the sources", async () => {
  await bed.service.control("PUT", "/_control/state", { musicRequests: { [G1]: { spotify: { connected: false } } } });
  const storage = { kuv_desktop_api_url: bed.service.url, kuv_desktop_session_token: "dev-token", i18nextLng: "nl" };
  const { page, context, errors } = await openPage(bed.browser, `${bed.dist.url}/#/now-playing#requests`, { storage }, "nl-BE", {
    viewport: { width: 1440, height: 1000 },
  });
  bed.open.push(() => context.close());
  await page.getByTestId("np-tab-requests").getByTestId("mr-tab").waitFor(WAIT);

  await page.getByRole("textbox", { name: "Zelf toevoegen" }).fill("https://open.spotify.com/track/4uLU6hMCjMI75M1A2tKUQC");
  await page.getByRole("button", { name: "Toevoegen", exact: true }).click();
  await page.getByTestId("np-flash").getByText("Track 4uLU6h van Spotify staat in de wachtrij.", { exact: true }).waitFor(WAIT);
  const dir = process.env.KUV_ARTIFACTS;
  if (dir) {
    await page.getByTestId("np-flash").scrollIntoViewIfNeeded();
    mkdirSync(dir, { recursive: true });
    await page.screenshot({ path: join(dir, "now-playing-requests-tab.png"), fullPage: true });
  }

  await page.getByTestId("mr-banner").getByRole("button", { name: "Spotify koppelen" }).click();
  await page.waitForFunction(() => location.hash === "#/now-playing#sources", null, WAIT);
  expect(await page.getByRole("tab", { name: "Bronnen" }).getAttribute("aria-selected")).toBe("true");
  expect(await page.getByTestId("mr-tab").count()).toBe(0);
  expect(errors).toEqual([]);
});
