-- Formats the current buffer (or the lines QEL_RANGE names, "FIRST:LAST",
-- 1-based) through Neovim's own language server client and writes it; with
-- QEL_COMMENTS set, the comments are asked for in the initialization options.
-- Newer Neovims start the client with vim.lsp.start and format with
-- vim.lsp.buf.format; older ones (Debian 12's 0.7) only have the calls
-- those are made of, so both are used as each version offers them.
local function fail(message)
  io.stderr:write('nvim lsp: ' .. message .. '\n')
  vim.cmd('cquit 1')
end

local ok, err = pcall(function()
  local bufnr = vim.api.nvim_get_current_buf()
  local ready = false
  local config = {
    name = 'qel-format',
    cmd = { os.getenv('QEL_FORMAT'), '--lsp' },
    root_dir = vim.fn.getcwd(),
    on_init = function() ready = true end,
  }
  if os.getenv('QEL_COMMENTS') == '1' then config.init_options = { qelFormat = { comments = true } } end
  local client_id
  if vim.lsp.start then
    client_id = vim.lsp.start(config)
  else
    client_id = vim.lsp.start_client(config)
    vim.lsp.buf_attach_client(bufnr, client_id)
  end
  if not client_id then return fail('the server did not start') end
  if not vim.wait(10000, function() return ready end, 10) then
    return fail('the server did not answer initialize')
  end
  local client = vim.lsp.get_client_by_id(client_id)

  local range = os.getenv('QEL_RANGE')
  if not range then
    if vim.lsp.buf.format then
      vim.lsp.buf.format({ bufnr = bufnr, timeout_ms = 10000 })
    else
      vim.lsp.buf.formatting_sync(nil, 10000)
    end
  else
    local first, last = range:match('^(%d+):(%d+)$')
    first, last = tonumber(first), tonumber(last)
    local last_text = vim.api.nvim_buf_get_lines(bufnr, last - 1, last, true)[1]
    if vim.fn.has('nvim-0.9') == 1 then
      vim.lsp.buf.format({
        bufnr = bufnr,
        timeout_ms = 10000,
        range = { start = { first, 0 }, ['end'] = { last, #last_text } },
      })
    else
      -- The request vim.lsp.buf.range_formatting sends, waited for.
      local params = vim.lsp.util.make_given_range_params({ first, 0 }, { last, #last_text }, bufnr,
        client.offset_encoding)
      local answer = client.request_sync('textDocument/rangeFormatting', params, 10000, bufnr)
      if not answer or answer.err then
        return fail('range formatting failed: ' .. vim.inspect(answer))
      end
      vim.lsp.util.apply_text_edits(answer.result or {}, bufnr, client.offset_encoding)
    end
  end
  vim.cmd('write')
  client.stop()
  vim.wait(5000, function() return client.is_stopped() end, 10)
end)
if not ok then fail(tostring(err)) end
vim.cmd('qall!')
