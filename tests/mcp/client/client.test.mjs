// The official MCP TypeScript SDK client, as AI hosts use it, against the built quillmar-mcp over
// stdio, with the fake desktop program answering the forwarded tool calls. Every result passes
// through the SDK's own schema checks, so a result the SDK would reject fails here.
//
// QUILLMAR_MCP_BIN and QUILLMAR_FAKE_DESKTOP_BIN name the programs; by default they are taken from
// the build folder of the repository.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { once } from 'node:events';
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { createInterface } from 'node:readline';
import { setTimeout as delay } from 'node:timers/promises';
import { fileURLToPath } from 'node:url';

import { Client } from '@modelcontextprotocol/sdk/client/index.js';
import { StdioClientTransport, getDefaultEnvironment } from '@modelcontextprotocol/sdk/client/stdio.js';
import { validateToolName } from '@modelcontextprotocol/sdk/shared/toolNameValidation.js';
import {
    ErrorCode,
    InitializeResultSchema,
    LATEST_PROTOCOL_VERSION,
    McpError,
    SUPPORTED_PROTOCOL_VERSIONS,
} from '@modelcontextprotocol/sdk/types.js';
import { AjvJsonSchemaValidator } from '@modelcontextprotocol/sdk/validation/ajv';

const root = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../../..');
const mcpBin = process.env.QUILLMAR_MCP_BIN ?? path.join(root, 'build/mcp/quillmar-mcp');
const fakeDesktopBin =
    process.env.QUILLMAR_FAKE_DESKTOP_BIN ?? path.join(root, 'build/tests/quillmar-fake-desktop');

// What the fake desktop answers (tests/mcp/fake_desktop_main.cpp).
const workspace = {
    active_pane_id: 2,
    panes: [{ pane_id: 2, symbol: 'BTCUSDT', timeframe: '1m' }],
    workspace: 'Default',
};
const positions = [{ entry_price: '64250.5', qty: '0.25', side: 'long', symbol: 'BTCUSDT' }];

// Model APIs behind several hosts accept only these tool names.
const strictToolName = /^[a-zA-Z0-9_-]{1,64}$/;

// Starts the fake desktop; resolves once it has printed its data folder. `said(line)` resolves
// once it has printed that line (it reports the slow and the hanging calls), `release()` lets its
// slow call answer.
async function startFakeDesktop() {
    const child = spawn(fakeDesktopBin, [], { stdio: ['pipe', 'pipe', 'inherit'] });
    const exited = once(child, 'exit');
    const seen = [];
    let waiters = [];
    createInterface({ input: child.stdout }).on('line', (line) => {
        seen.push(line);
        const waiting = waiters;
        waiters = [];
        for (const check of waiting) check();
    });
    const when = (ready) =>
        new Promise((resolve) => {
            const check = () => (ready() ? resolve() : waiters.push(check));
            check();
        });
    const started = await Promise.race([when(() => seen.length > 0).then(() => true), exited.then(() => false)]);
    assert.ok(started, `the fake desktop ${fakeDesktopBin} stopped before it was ready`);
    return {
        folder: seen[0],
        said: (line) => when(() => seen.includes(line)),
        release: () => child.stdin.write('release\n'),
        // Ending its input stops it; it removes its data folder, endpoint file included.
        async stop() {
            child.stdin.end();
            const [code] = await exited;
            assert.equal(code, 0);
        },
    };
}

// Serves one client session against a fresh fake desktop, as a host would start the bridge: its
// own environment is only the SDK's short default list plus the configured `env` block.
function describeSession(setting) {
    const naming = setting ?? 'dotted';
    const advertised = (dotted) => (naming === 'underscore' ? dotted.replaceAll('.', '_') : dotted);

    describe(`official client with QUILLMAR_MCP_TOOL_NAMES ${setting ?? 'unset'}`, () => {
        let desktop;
        let transport;
        let client;
        let stderr = '';

        before(async () => {
            desktop = await startFakeDesktop();
            const env = { LOOMSIGHT_DATA_PATH: desktop.folder };
            if (setting !== undefined) env.QUILLMAR_MCP_TOOL_NAMES = setting;
            transport = new StdioClientTransport({ command: mcpBin, args: [], env, stderr: 'pipe' });
            transport.stderr.on('data', (chunk) => (stderr += chunk));
            client = new Client({ name: 'quillmar-interop-test', version: '1.0.0' });
            await client.connect(transport);
        });

        after(async () => {
            await client?.close();
            await desktop?.stop().catch(() => {});
        });

        test('connects and initializes', () => {
            assert.deepEqual(client.getServerVersion(), { name: 'quillmar-market', version: '0.1.5' });
            assert.deepEqual(client.getServerCapabilities(), {
                resources: { listChanged: false, subscribe: false },
                tools: { listChanged: false },
            });
            assert.equal(client.getInstructions().length, 657);
        });

        test('lists the 65 tools, every one accepted by the SDK', async () => {
            const { tools } = await client.listTools();
            assert.equal(tools.length, 65);
            assert.equal(tools[0].name, advertised('app.get_capabilities'));
            assert.equal(tools[12].name, advertised('paper.orders.submit'));
            assert.equal(new Set(tools.map((tool) => tool.name)).size, 65);
            const validator = new AjvJsonSchemaValidator();
            for (const tool of tools) {
                assert.ok(validateToolName(tool.name).isValid, tool.name);
                if (naming === 'underscore') assert.match(tool.name, strictToolName);
                else assert.ok(tool.name.includes('.'), tool.name);
                // Compiling proves each argument schema is a valid JSON Schema.
                const check = validator.getValidator(tool.inputSchema);
                assert.equal(check({ no_such_argument: 1 }).valid, false, tool.name);
            }
            const noArguments = validator.getValidator(tools[0].inputSchema);
            assert.equal(noArguments({}).valid, true);
        });

        test('lists and reads the three resources', async () => {
            const { resources } = await client.listResources();
            assert.deepEqual(
                resources.map((resource) => resource.uri),
                ['quillmar://docs/market-mcp', 'quillmar://docs/lua-v2', 'quillmar://docs/lua-strategy-v3'],
            );
            for (const { uri } of resources) {
                const { contents } = await client.readResource({ uri });
                assert.equal(contents.length, 1);
                assert.equal(contents[0].uri, uri);
                assert.equal(contents[0].mimeType, 'text/markdown');
                assert.ok(contents[0].text.length > 1000, uri);
            }
        });

        test('a desktop answer that is an object arrives as structured content', async () => {
            const result = await client.callTool({ name: advertised('workspace.get'), arguments: {} });
            assert.equal(result.isError, false);
            assert.deepEqual(result.structuredContent, workspace);
            assert.deepEqual(result.content, [{ type: 'text', text: JSON.stringify(workspace) }]);
        });

        test('a desktop answer that is an array arrives as text alone', async () => {
            const result = await client.callTool({ name: advertised('paper.positions.list') });
            assert.equal(result.isError, false);
            assert.equal(result.structuredContent, undefined);
            assert.deepEqual(result.content, [{ type: 'text', text: JSON.stringify(positions) }]);
        });

        if (naming === 'underscore') {
            test('the dotted names are accepted too', async () => {
                const result = await client.callTool({ name: 'workspace.get' });
                assert.deepEqual(result.structuredContent, workspace);
            });
        } else {
            test('underscore names are unknown tools', async () => {
                await assert.rejects(client.callTool({ name: 'workspace_get' }), (error) => {
                    assert.ok(error instanceof McpError);
                    assert.equal(error.code, ErrorCode.InvalidParams);
                    assert.match(error.message, /unknown Quillmar tool 'workspace_get'/);
                    return true;
                });
            });
        }

        test('answers ping', async () => {
            assert.deepEqual(await client.ping(), {});
        });

        test('answers ping while a tool call waits for the desktop', async () => {
            let answered = false;
            const call = client
                .callTool({ name: advertised('market.get_bars'), arguments: { limit: 5 } })
                .finally(() => (answered = true));
            await desktop.said('started market.get_bars');
            // The desktop holds the call until released: a ping answered now waits behind nothing.
            assert.deepEqual(await client.ping(), {});
            assert.equal(answered, false);
            desktop.release();
            const result = await call;
            assert.equal(result.isError, false);
            assert.deepEqual(result.structuredContent, { bars: [], pane_id: 2 });
        });

        test('a cancelled call ends its exchange with the desktop and gets no answer', async () => {
            const controller = new AbortController();
            const call = client.callTool({ name: advertised('paper.orders.list') }, undefined, {
                signal: controller.signal,
            });
            await desktop.said('started paper.orders.list');
            controller.abort(new Error('no longer needed'));
            await assert.rejects(call, /no longer needed/);
            // Left alone, the bridge would close it only at its 27 s receive time-out.
            const closed = await Promise.race([
                desktop.said('closed paper.orders.list').then(() => true),
                delay(20000, false, { ref: false }),
            ]);
            assert.ok(closed, 'the connection outlived the cancellation');
            assert.deepEqual(await client.ping(), {});
        });

        test('with no desktop running a call is a tool error', async () => {
            const endpointFile = path.join(desktop.folder, 'local-mcp-endpoint.json');
            await desktop.stop();
            desktop = undefined;
            const result = await client.callTool({ name: advertised('workspace.get') });
            assert.equal(result.isError, true);
            const message = result.structuredContent.error;
            assert.equal(
                message,
                `Quillmar desktop is not available; start the app first (endpoint ${endpointFile})`,
            );
            assert.deepEqual(result.content, [{ type: 'text', text: JSON.stringify({ error: message }) }]);
        });

        test('closes, having written nothing on standard error', async () => {
            await client.close();
            client = undefined;
            assert.equal(stderr, '');
        });
    });
}

// The bridge leaves by itself, with exit code 0, as soon as its input ends. Asserted by how it
// ended, not by how long it took: the SDK would terminate a bridge that stays, but a busy machine
// may also be slow to let one leave.
test('the bridge leaves by itself when its input ends', async () => {
    const bridge = spawn(mcpBin, [], { stdio: ['pipe', 'pipe', 'pipe'] });
    const exited = once(bridge, 'close');  // after its output has been read whole
    bridge.stdin.end('{"jsonrpc":"2.0","id":1,"method":"ping"}\n');
    let out = '';
    bridge.stdout.on('data', (chunk) => (out += chunk));
    const [code, signal] = await exited;
    assert.equal(signal, null);
    assert.equal(code, 0);
    assert.equal(out, '{"id":1,"jsonrpc":"2.0","result":{}}\n');
});

describeSession(undefined);
describeSession('dotted');
describeSession('underscore');

// The first message a client sends, on the SDK's own transport; the answer passes the check the
// SDK client makes on it.
describe('protocol version negotiation', () => {
    async function initializeWith(params) {
        const folder = mkdtempSync(path.join(tmpdir(), 'quillmar-mcp-client-'));
        const transport = new StdioClientTransport({
            command: mcpBin,
            env: { LOOMSIGHT_DATA_PATH: folder },
        });
        try {
            const answered = new Promise((resolve, reject) => {
                transport.onmessage = resolve;
                transport.onerror = reject;
            });
            await transport.start();
            await transport.send({ jsonrpc: '2.0', id: 1, method: 'initialize', params });
            const response = await answered;
            return InitializeResultSchema.parse(response.result).protocolVersion;
        } finally {
            await transport.close();
            rmSync(folder, { recursive: true, force: true });
        }
    }

    const clientInfo = { name: 'quillmar-interop-test', version: '1.0.0' };

    test('a request for a version the bridge does not list gets one the client accepts', async () => {
        for (const params of [
            { protocolVersion: '2024-11-05', capabilities: {}, clientInfo },
            { protocolVersion: 20241105, capabilities: {}, clientInfo },
            { capabilities: {}, clientInfo },
        ]) {
            const version = await initializeWith(params);
            assert.equal(version, '2025-11-25', JSON.stringify(params));
            assert.ok(SUPPORTED_PROTOCOL_VERSIONS.includes(version));
        }
    });

    test('a listed version is answered as requested', async () => {
        for (const requested of ['2025-03-26', '2025-06-18', LATEST_PROTOCOL_VERSION, '2026-07-28']) {
            const version = await initializeWith({ protocolVersion: requested, capabilities: {}, clientInfo });
            assert.equal(version, requested);
        }
    });
});
